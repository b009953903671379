#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "owner_state/event_queue.hpp"
#include "protocol/core_event.hpp"

// The owner's event stream for one owner life: events numbered from 1, the
// newest of them retained for subscribers that resume, and the fan-out to
// the subscribers of the moment. Part of the owner state; every call runs
// with the owner state's lock held by the caller, and none waits.
namespace launcher_core::owner_state {

// Events retained for resuming subscribers.
inline constexpr std::size_t kEventRingCapacity = 1000;

// What a subscriber missed and the ring can no longer replay: from the
// subscriber's `since` to the ring's `cursor` (from may exceed to, when the
// subscriber claims a position this owner life never reached).
struct SubscriptionGap {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  friend bool operator==(const SubscriptionGap&, const SubscriptionGap&) = default;
};

// The answer to a subscriber: either a replay of what it missed or a gap,
// and the live stream of what follows. Every event up to `cursor` is in
// `replay` (or covered by `gap`), every later one arrives on `events`,
// each exactly once.
struct OwnerSubscription {
  std::optional<SubscriptionGap> gap;
  std::string epoch;                // this owner life
  std::vector<SharedEvent> replay;  // oldest first; empty with a gap
  EventReceiver events;             // live events after `cursor`
  std::uint64_t cursor = 0;         // the last sequence published so far
};

// The replay-or-gap decision. There is a gap when the subscriber names
// another owner life, claims a position beyond `cursor`, or resumes from
// before the oldest retained event.
[[nodiscard]] std::optional<SubscriptionGap> subscription_gap(std::string_view current_epoch,
                                                              const std::optional<std::string>& epoch,
                                                              std::uint64_t since, std::uint64_t cursor,
                                                              std::optional<std::uint64_t> oldest_retained);

class EventRing {
 public:
  explicit EventRing(std::string epoch);
  EventRing(EventRing&&) noexcept = default;
  EventRing& operator=(EventRing&&) = delete;
  EventRing(const EventRing&) = delete;
  // Ends every subscriber's stream after what it was sent.
  ~EventRing();

  [[nodiscard]] const std::string& epoch() const { return epoch_; }
  [[nodiscard]] std::uint64_t last_sequence() const { return last_sequence_; }
  // Oldest first, at most kEventRingCapacity.
  [[nodiscard]] const std::deque<SharedEvent>& retained() const { return ring_; }
  [[nodiscard]] std::size_t subscriber_count() const { return subscribers_.size(); }

  // Numbers the event (1, 2, ...), encodes it once, retains it (evicting
  // the oldest beyond the capacity) and offers it to every subscriber; a
  // subscriber that cannot take it is dropped. Returns what was published.
  SharedEvent publish(protocol::CoreEvent event);

  // Registers a subscriber resuming after `since` in the owner life
  // `epoch` (none: any life). Never fails.
  [[nodiscard]] OwnerSubscription subscribe(const std::optional<std::string>& epoch, std::uint64_t since);

 private:
  void deliver(const SharedEvent& event);

  std::string epoch_;
  std::uint64_t last_sequence_ = 0;
  std::deque<SharedEvent> ring_;
  // Sending ends, in the order the subscribers came.
  std::vector<std::shared_ptr<EventQueue>> subscribers_;
};

}  // namespace launcher_core::owner_state
