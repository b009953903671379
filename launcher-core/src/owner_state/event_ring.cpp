#include "owner_state/event_ring.hpp"

#include <algorithm>
#include <limits>

namespace launcher_core::owner_state {

std::optional<SubscriptionGap> subscription_gap(std::string_view current_epoch, const std::optional<std::string>& epoch,
                                                std::uint64_t since, std::uint64_t cursor,
                                                std::optional<std::uint64_t> oldest_retained) {
  const SubscriptionGap gap{since, cursor};
  // Sequence numbers of another owner life mean nothing in this one.
  if (epoch && *epoch != current_epoch) return gap;
  if (since > cursor) return gap;
  // The subscriber next needs `since + 1`; it must still be retained. The
  // addition saturates so a position of the largest value never wraps.
  const std::uint64_t next = since == std::numeric_limits<std::uint64_t>::max() ? since : since + 1;
  if (oldest_retained && next < *oldest_retained) return gap;
  return std::nullopt;
}

EventRing::EventRing(std::string epoch) : epoch_(std::move(epoch)) {}

EventRing::~EventRing() {
  for (auto& queue : subscribers_) queue->close();
}

SharedEvent EventRing::publish(protocol::CoreEvent event) {
  auto published = std::make_shared<PublishedEvent>();
  published->record = protocol::SequencedEvent{epoch_, ++last_sequence_, std::move(event)};
  // Encoded here, once: every subscriber writes these very bytes.
  protocol::serialize_sequenced_event_json(published->record, published->line);
  SharedEvent shared = std::move(published);
  while (ring_.size() >= kEventRingCapacity) ring_.pop_front();
  ring_.push_back(shared);
  deliver(shared);
  return shared;
}

void EventRing::deliver(const SharedEvent& event) {
  // A refusal (full queue, receiver gone) drops the subscriber; the others
  // keep their order.
  std::erase_if(subscribers_, [&](const std::shared_ptr<EventQueue>& queue) { return !queue->offer(event); });
}

OwnerSubscription EventRing::subscribe(const std::optional<std::string>& epoch, std::uint64_t since) {
  auto queue = std::make_shared<EventQueue>(kSubscriberQueueCapacity);
  OwnerSubscription subscription{std::nullopt, epoch_, {}, EventReceiver(queue), last_sequence_};
  std::optional<std::uint64_t> oldest;
  if (!ring_.empty()) oldest = ring_.front()->record.sequence;
  subscription.gap = subscription_gap(epoch_, epoch, since, subscription.cursor, oldest);
  if (!subscription.gap) {
    for (const auto& event : ring_) {
      if (event->record.sequence > since) subscription.replay.push_back(event);
    }
  }
  // The queues of connections that have ended go here too, not only at the
  // next publish: an owner that publishes nothing for a long time would
  // otherwise keep one for every subscription it ever served.
  std::erase_if(subscribers_, [](const std::shared_ptr<EventQueue>& gone) { return !gone->has_receiver(); });
  subscribers_.push_back(std::move(queue));
  return subscription;
}

}  // namespace launcher_core::owner_state
