#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "owner_client/client_limits.hpp"
#include "protocol/core_event.hpp"

// A bounded queue of events between one producing task and one consumer,
// which may run on different threads. The producer waits for room, so a
// slow consumer slows the producer instead of losing events. The queue
// ends in one of two ways: the producer finishes (the consumer still takes
// every event queued before the end), or the consumer drops its end (the
// producer is stopped even while it waits for something else).
namespace launcher_core::owner_client {

using protocol::SequencedEvent;

namespace detail {
// An event, or none for "no event follows".
using EventSlot = std::optional<SequencedEvent>;
using EventChannel = asio::experimental::concurrent_channel<void(asio::error_code, EventSlot)>;
}  // namespace detail

// The producing end. Used by one task.
class EventChannelSender {
 public:
  // Queues `event`, waiting for room as long as it takes. False when the
  // receiving end is gone.
  [[nodiscard]] asio::awaitable<bool> send(SequencedEvent event);
  // Marks the end after the events already queued, waiting for room.
  asio::awaitable<void> finish();
  // The receiving end was dropped: nothing sent now would be taken.
  [[nodiscard]] bool receiver_gone() const;

 private:
  friend std::pair<EventChannelSender, class EventChannelReceiver> make_event_channel(asio::any_io_executor executor,
                                                                                      std::size_t capacity);
  explicit EventChannelSender(std::shared_ptr<detail::EventChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<detail::EventChannel> channel_;
};

// The consuming end. Dropping it closes the queue and stops the producer.
class EventChannelReceiver {
 public:
  EventChannelReceiver(EventChannelReceiver&& other) noexcept;
  EventChannelReceiver& operator=(EventChannelReceiver&& other) noexcept;
  EventChannelReceiver(const EventChannelReceiver&) = delete;
  EventChannelReceiver& operator=(const EventChannelReceiver&) = delete;
  ~EventChannelReceiver();

  // The next event, or none once the queue has ended (after every event
  // queued before the end). Used by one task at a time.
  [[nodiscard]] asio::awaitable<std::optional<SequencedEvent>> next();

  // How to stop the producer when this end is dropped; set once the
  // producer runs. `stop` may be called from any thread.
  void stop_producer_with(std::function<void()> stop) { stop_producer_ = std::move(stop); }

 private:
  friend std::pair<EventChannelSender, EventChannelReceiver> make_event_channel(asio::any_io_executor executor,
                                                                                std::size_t capacity);
  explicit EventChannelReceiver(std::shared_ptr<detail::EventChannel> channel) : channel_(std::move(channel)) {}
  void release();

  std::shared_ptr<detail::EventChannel> channel_;
  std::function<void()> stop_producer_;
  bool ended_ = false;
};

[[nodiscard]] std::pair<EventChannelSender, EventChannelReceiver> make_event_channel(
    asio::any_io_executor executor, std::size_t capacity = kEventQueueCapacity);

}  // namespace launcher_core::owner_client
