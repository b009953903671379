#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/core_event.hpp"

// The channel between the owner's event ring and one subscribed connection.
//
// An event is encoded once, when it is published; the ring and every
// subscriber's queue share that one immutable copy, so fan-out costs a
// reference per subscriber and nothing a subscriber does can change what
// another one sees.
//
// The sending end belongs to the owner state and never waits: a queue that
// is full, or whose receiver is gone, refuses the event and the owner state
// drops that subscriber. The receiving end belongs to the connection, which
// drains it outside the owner state's lock.
namespace launcher_core::owner_state {

// One published event: the record and its event line.
struct PublishedEvent {
  protocol::SequencedEvent record;
  std::string line;  // the compact JSON of `record`, without a line feed
};

using SharedEvent = std::shared_ptr<const PublishedEvent>;

// Events a subscriber may have queued and not yet taken.
inline constexpr std::size_t kSubscriberQueueCapacity = 256;

// Called once when the receiver has something to take. Runs either on the
// thread that registers it (when something is there already) or on a
// publisher's thread while the owner state is locked: it must not block and
// must not lock the owner state; posting work to an executor is what it is
// for.
using ReadyCallback = std::move_only_function<void()>;

// The state both ends share. Thread-safe; only the two ends use it.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity = kSubscriberQueueCapacity) : capacity_(capacity) {}

  // Sending end. Queues the event when there is room and the receiver is
  // still there; otherwise refuses it and, when the queue was full, ends
  // the stream after what is queued (the sender is dropped).
  [[nodiscard]] bool offer(const SharedEvent& event);
  // The sender goes: the receiver takes what is queued, then the end.
  void close();

  enum class State { event, none_yet, ended };
  struct Next {
    State state = State::none_yet;
    SharedEvent event;  // set for State::event
  };
  // Receiving end; see EventReceiver.
  Next take();
  void when_ready(ReadyCallback ready);
  void cancel_when_ready();
  void receiver_gone();
  // False once the receiver is gone; the owner state then drops the queue.
  [[nodiscard]] bool has_receiver();

 private:
  // Hands out the registered callback, if any, for calling after unlocking.
  ReadyCallback take_ready_locked();

  std::mutex mutex_;
  std::deque<SharedEvent> items_;
  std::size_t capacity_;
  bool closed_ = false;
  bool receiver_gone_ = false;
  ReadyCallback ready_;
};

// The receiving end of one subscription. Move-only; dropping it tells the
// owner state, whose next publish then removes the subscriber.
//
// A connection coroutine waits for the next event like this (see
// event_wait.hpp for the Asio form):
//
//   for (;;) {
//     auto next = receiver.try_next();
//     if (next.state == EventQueue::State::event) { write next.event->line; continue; }
//     if (next.state == EventQueue::State::ended) break;
//     co_await async_wait_ready(receiver, asio::use_awaitable);
//   }
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // Never waits: the oldest queued event; else `ended` once the sender was
  // dropped (queue overflow, owner state gone); else `none_yet`.
  [[nodiscard]] EventQueue::Next try_next();
  // Calls `ready` exactly once, as soon as `try_next` would give an event
  // or the end: at once, on this thread, when it would already. A callback
  // registered earlier and not yet called is replaced (and never called).
  void when_ready(ReadyCallback ready);
  // Forgets a registered callback without calling it.
  void cancel_when_ready();

 private:
  std::shared_ptr<EventQueue> queue_;
};

}  // namespace launcher_core::owner_state
