/*
 * Implements the bounded event queue on one shared concurrent channel: the sender pushes filled
 * slots and finally an empty slot as the end mark, and the receiver reads until it meets that mark
 * or an error. Dropping or overwriting the receiver closes the channel and then calls the callback
 * set by stop_producer_with, which frees a producer waiting anywhere. Errors never throw, because
 * every wait goes through as_tuple.
 */
#include "owner_client/event_channel.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace launcher_core::owner_client {

namespace {
// as_tuple hands channel errors, such as a closed channel, back as an error_code in a tuple
// instead of throwing them out of the coroutine.
constexpr auto kQueueTuple = asio::experimental::as_tuple(asio::use_awaitable);
}

asio::awaitable<bool> EventChannelSender::send(SequencedEvent event) {
  detail::EventSlot slot(std::move(event));
  // Waits while the channel holds `capacity` slots; once the receiver has closed it, the send
  // completes with an error and send returns false.
  auto [ec] = co_await channel_->async_send(asio::error_code{}, std::move(slot), kQueueTuple);
  co_return !ec;
}

asio::awaitable<void> EventChannelSender::finish() {
  // An empty slot is the end mark; next turns it into nullopt only after every event queued before
  // it.
  detail::EventSlot end;
  auto [ec] = co_await channel_->async_send(asio::error_code{}, std::move(end), kQueueTuple);
  (void)ec;  // a receiver that is gone needs no end mark
}

bool EventChannelSender::receiver_gone() const { return !channel_->is_open(); }

EventChannelReceiver::EventChannelReceiver(EventChannelReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), stop_producer_(std::move(other.stop_producer_)), ended_(other.ended_) {
  // A moved-from std::function is not guaranteed empty, so clearing it keeps the moved-from
  // receiver's destructor from stopping the producer a second time.
  other.stop_producer_ = nullptr;
}

EventChannelReceiver& EventChannelReceiver::operator=(EventChannelReceiver&& other) noexcept {
  if (this != &other) {
    // The channel this end held is closed and its producer stopped before the other end's are
    // taken over.
    release();
    channel_ = std::move(other.channel_);
    stop_producer_ = std::move(other.stop_producer_);
    other.stop_producer_ = nullptr;
    ended_ = other.ended_;
  }
  return *this;
}

EventChannelReceiver::~EventChannelReceiver() { release(); }

void EventChannelReceiver::release() {
  // Closing first makes every later send fail at once; stopping the
  // producer then ends a send or a read that is already waiting.
  if (channel_) channel_->close();
  if (stop_producer_) stop_producer_();
  channel_.reset();
  stop_producer_ = nullptr;
}

asio::awaitable<std::optional<SequencedEvent>> EventChannelReceiver::next() {
  // Once ended, or after a move left no channel, next returns at once without waiting again.
  if (ended_ || !channel_) co_return std::nullopt;
  auto [ec, slot] = co_await channel_->async_receive(kQueueTuple);
  // A closed channel and the end mark both end the stream for good through ended_.
  if (ec || !slot) {
    ended_ = true;
    co_return std::nullopt;
  }
  co_return std::move(*slot);
}

std::pair<EventChannelSender, EventChannelReceiver> make_event_channel(asio::any_io_executor executor,
                                                                       std::size_t capacity) {
  auto channel = std::make_shared<detail::EventChannel>(std::move(executor), capacity);
  return {EventChannelSender(channel), EventChannelReceiver(channel)};
}

}  // namespace launcher_core::owner_client
