/*
 * Tests OwnerState's event log. publish_event numbers events from 1 under a per-life epoch, keeps
 * the newest kEventRingCapacity as shared encoded records in a ring, and fans each event out to
 * subscriber queues. subscribe_events uses a caller's epoch and position to decide whether the
 * ring can replay what was missed or a gap must be reported. Queues are bounded: a subscriber
 * whose queue is full is dropped, dead receivers are pruned on the next publish or subscribe, and
 * destroying the state ends every stream. Readiness callbacks and the seconds clock helper are
 * covered too.
 */
#include "owner_state/event_ring.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "owner_state/owner_state.hpp"
#include "platform/random_source.hpp"
#include "platform/testing/fixed_random.hpp"

namespace {

using launcher_core::owner_state::EventQueue;
using launcher_core::owner_state::EventReceiver;
using launcher_core::owner_state::kEventRingCapacity;
using launcher_core::owner_state::kSubscriberQueueCapacity;
using launcher_core::owner_state::OwnerState;
using launcher_core::owner_state::OwnerSubscription;
using launcher_core::protocol::CoreEvent;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const std::string kEpoch = "3f0b6c1e-8d2a-4b7c-9e5f-1a2b3c4d5e6f";

CoreEvent news(std::uint64_t n) { return CoreEvent::NewsUpdated{"alpha", n}; }

// Publishes events 1..n in order, so the event with sequence i carries count i.
OwnerState state_with(std::uint64_t published) {
  OwnerState state(kEpoch);
  for (std::uint64_t i = 1; i <= published; ++i) state.publish_event(news(i));
  return state;
}

// What a subscription gave, in one line: "gap F..T cursor C" or
// "replay A..B cursor C" ("replay none" when empty).
std::string shown(const OwnerSubscription& s) {
  std::string head;
  if (s.gap) {
    head = "gap " + std::to_string(s.gap->from) + ".." + std::to_string(s.gap->to);
    // Marks the case where a subscription reports both a gap and a replay; no expected string
    // contains it, so that combination fails the tests.
    if (!s.replay.empty()) head += " WITH REPLAY";
  } else if (s.replay.empty()) {
    head = "replay none";
  } else {
    head = "replay " + std::to_string(s.replay.front()->record.sequence) + ".." +
           std::to_string(s.replay.back()->record.sequence) + " (" + std::to_string(s.replay.size()) + ")";
  }
  return head + " cursor " + std::to_string(s.cursor);
}

// Takes events until the queue reports anything but an event. When ended is given, it records
// whether the stop was the end of the stream rather than an empty queue.
std::vector<std::uint64_t> drain(EventReceiver& receiver, bool* ended = nullptr) {
  std::vector<std::uint64_t> seen;
  for (;;) {
    auto next = receiver.try_next();
    if (next.state != EventQueue::State::event) {
      if (ended) *ended = next.state == EventQueue::State::ended;
      return seen;
    }
    seen.push_back(next.event->record.sequence);
  }
}

// Publishing one more than the capacity evicts only sequence 1. Retained sequences must be
// contiguous, and each record carries the epoch and its one-line JSON encoding.
TEST(EventRing, NumbersFromOneAndKeepsTheNewestThousand) {
  OwnerState state = state_with(kEventRingCapacity + 1);
  EXPECT_EQ(state.last_sequence(), 1001u);
  const auto& ring = state.events().retained();
  ASSERT_EQ(ring.size(), kEventRingCapacity);
  EXPECT_EQ(ring.front()->record.sequence, 2u);
  EXPECT_EQ(ring.back()->record.sequence, 1001u);
  for (std::size_t i = 1; i < ring.size(); ++i) ASSERT_EQ(ring[i]->record.sequence, ring[i - 1]->record.sequence + 1);
  EXPECT_EQ(ring.back()->record.epoch, kEpoch);
  EXPECT_EQ(
      ring.back()->line,
      "{\"epoch\":\"" + kEpoch +
          "\",\"sequence\":1001,\"event\":{\"type\":\"NewsUpdated\",\"data\":{\"game\":\"alpha\",\"count\":1001}}}");
}

// Two owners get different epochs in version-4 UUID text: 36 characters, '4' at index 14, one of
// 8, 9, a or b at index 19, and lowercase hex only. A new owner has published nothing, so
// last_sequence is 0.
TEST(EventRing, EachOwnerLifeHasItsOwnVersionFourEpoch) {
  OwnerState a(platform::system_random()), b(platform::system_random());
  EXPECT_NE(a.epoch(), b.epoch());
  ASSERT_EQ(a.epoch().size(), 36u);
  EXPECT_EQ(a.epoch()[14], '4');
  EXPECT_NE(std::string("89ab").find(a.epoch()[19]), std::string::npos);
  for (char c : a.epoch()) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a.epoch();
  EXPECT_EQ(a.last_sequence(), 0u);
}

// A fixed source must give a fixed epoch, so the epoch depends only on the source handed in.
TEST(EventRing, TheEpochIsDrawnFromTheRandomSourceTheOwnerWasGiven) {
  platform::FixedRandom random(0);
  const OwnerState state(random);
  EXPECT_EQ(state.epoch(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

// With no epoch or the current one, the ring replays everything after since when since is at most
// last_sequence and no lower than the oldest retained sequence minus one. Otherwise the result is
// a gap from since to last_sequence. With 1001 published the oldest kept is 2, so since 1 replays
// 1000 events while since 0 is a gap. A previous epoch always gets a gap, even at the same number,
// kMax gives a gap rather than wrapping, and the cursor is always last_sequence.
TEST(EventRing, ReplayOrGap) {
  enum class Epoch { none, current, previous };
  const struct {
    const char* label;
    std::uint64_t published;
    Epoch epoch;
    std::uint64_t since;
    std::string expected;
  } cases[] = {
      {"empty ring, current epoch, from the start", 0, Epoch::current, 0, "replay none cursor 0"},
      {"empty ring, a position never reached", 0, Epoch::current, 5, "gap 5..0 cursor 0"},
      {"no epoch, from the start, all retained", 3, Epoch::none, 0, "replay 1..3 (3) cursor 3"},
      {"no epoch, from the start, first evicted", 1001, Epoch::none, 0, "gap 0..1001 cursor 1001"},
      {"current epoch, up to date", 3, Epoch::current, 3, "replay none cursor 3"},
      {"current epoch, missed the newest", 3, Epoch::current, 1, "replay 2..3 (2) cursor 3"},
      {"one below the oldest retained", 1001, Epoch::current, 1, "replay 2..1001 (1000) cursor 1001"},
      {"two below the oldest retained", 1001, Epoch::current, 0, "gap 0..1001 cursor 1001"},
      {"inside the ring", 1001, Epoch::current, 999, "replay 1000..1001 (2) cursor 1001"},
      {"previous owner life, small position", 3, Epoch::previous, 0, "gap 0..3 cursor 3"},
      {"previous owner life, up to date by number", 3, Epoch::previous, 3, "gap 3..3 cursor 3"},
      {"cursor ahead: position beyond the ring", 3, Epoch::current, 7, "gap 7..3 cursor 3"},
      {"cursor ahead without an epoch", 3, Epoch::none, 4, "gap 4..3 cursor 3"},
      {"the largest position never wraps", 3, Epoch::current, kMax, "gap 18446744073709551615..3 cursor 3"},
  };
  for (const auto& c : cases) {
    OwnerState state = state_with(c.published);
    std::optional<std::string> epoch;
    if (c.epoch == Epoch::current) epoch = kEpoch;
    // Differs from kEpoch only in its last character.
    if (c.epoch == Epoch::previous) epoch = "3f0b6c1e-8d2a-4b7c-9e5f-1a2b3c4d5e60";
    auto subscription = state.subscribe_events(epoch, c.since);
    EXPECT_EQ(shown(subscription), c.expected) << c.label;
    EXPECT_EQ(subscription.epoch, kEpoch) << c.label;
  }
}

// Epoch comparison is exact: a one-character prefix cut, a one-character extension, or an empty
// string each count as another life and give a gap.
TEST(EventRing, EpochsOfAnotherLengthDiffer) {
  OwnerState state = state_with(2);
  for (std::string epoch : {kEpoch.substr(0, 35), kEpoch + "0", std::string()}) {
    EXPECT_EQ(shown(state.subscribe_events(epoch, 2)), "gap 2..2 cursor 2") << epoch;
  }
}

// Replay covers what was missed before subscribing and the queue covers everything after, with no
// event delivered twice.
TEST(EventRing, ASubscriberSeesEveryEventExactlyOnce) {
  OwnerState state = state_with(3);
  auto subscription = state.subscribe_events(kEpoch, 1);
  EXPECT_EQ(shown(subscription), "replay 2..3 (2) cursor 3");
  state.publish_event(news(4));
  state.publish_event(news(5));
  EXPECT_EQ(drain(subscription.events), (std::vector<std::uint64_t>{4, 5}));
  // The ring and the subscriber share the one encoding.
  state.publish_event(news(6));
  auto next = subscription.events.try_next();
  ASSERT_EQ(next.state, EventQueue::State::event);
  // The queued pointer is the very object held as the ring's newest entry, so each event is
  // encoded once.
  EXPECT_EQ(next.event.get(), state.events().retained().back().get());
}

// Publishing one past the queue capacity overflows the reader that never drains, so it is dropped.
// The other reader, drained after every publish, stays.
TEST(EventRing, ASubscriberThatNeverReadsIsDroppedAtTheFirstEventThatDoesNotFit) {
  OwnerState state(kEpoch);
  auto slow = state.subscribe_events(std::nullopt, 0);
  auto keeping_up = state.subscribe_events(std::nullopt, 0);
  for (std::uint64_t i = 1; i <= kSubscriberQueueCapacity; ++i) {
    state.publish_event(news(i));
    drain(keeping_up.events);
  }
  EXPECT_EQ(state.events().subscriber_count(), 2u);
  state.publish_event(news(257));
  EXPECT_EQ(state.events().subscriber_count(), 1u);
  // What was queued before the drop still arrives, then the end.
  bool ended = false;
  auto seen = drain(slow.events, &ended);
  // Events queued before the drop survive it: all of 1 through 256, then the end.
  ASSERT_EQ(seen.size(), kSubscriberQueueCapacity);
  EXPECT_EQ(seen.front(), 1u);
  EXPECT_EQ(seen.back(), 256u);
  EXPECT_TRUE(ended);
  EXPECT_EQ(drain(keeping_up.events), std::vector<std::uint64_t>{257});
}

// Destroying a subscription does not unregister it; the count falls only when the next publish
// finds the receiver gone.
TEST(EventRing, AGoneReceiverIsRemovedByTheNextPublish) {
  OwnerState state(kEpoch);
  std::optional<OwnerSubscription> first = state.subscribe_events(std::nullopt, 0);
  auto second = state.subscribe_events(std::nullopt, 0);
  first.reset();
  EXPECT_EQ(state.events().subscriber_count(), 2u);
  state.publish_event(news(1));
  EXPECT_EQ(state.events().subscriber_count(), 1u);
  EXPECT_EQ(drain(second.events), std::vector<std::uint64_t>{1});
}

// Each passing subscription dies at the end of its iteration and is pruned when the next subscribe
// comes. After the loop only staying and the last dead one remain; the next subscribe prunes that
// one and adds itself, leaving two again.
TEST(EventRing, GoneReceiversAreRemovedWhenTheNextSubscriberComes) {
  OwnerState state(kEpoch);
  auto staying = state.subscribe_events(std::nullopt, 0);
  for (int i = 0; i < 3; ++i) {
    auto passing = state.subscribe_events(std::nullopt, 0);
  }
  EXPECT_EQ(state.events().subscriber_count(), 2u);
  auto next = state.subscribe_events(std::nullopt, 0);
  EXPECT_EQ(state.events().subscriber_count(), 2u);
  state.publish_event(news(1));
  EXPECT_EQ(drain(staying.events), std::vector<std::uint64_t>{1});
  EXPECT_EQ(drain(next.events), std::vector<std::uint64_t>{1});
}

// Events queued before the state is destroyed still arrive, followed by the end.
TEST(EventRing, TheEndOfTheOwnerStateEndsEveryStream) {
  std::optional<OwnerState> state(std::in_place, kEpoch);
  auto subscription = state->subscribe_events(std::nullopt, 0);
  state->publish_event(news(1));
  state.reset();
  bool ended = false;
  EXPECT_EQ(drain(subscription.events, &ended), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(ended);
}

// Only the latest registered callback is kept, and it runs once, on the first publish, not again
// on the second. Registering while something is queued calls it at once, and a cancelled callback
// is not called by a later publish.
TEST(EventRing, ReadyCallbackRunsOnceWhenSomethingCanBeTaken) {
  OwnerState state(kEpoch);
  auto subscription = state.subscribe_events(std::nullopt, 0);
  int calls = 0, replaced_calls = 0;
  subscription.events.when_ready([&] { ++replaced_calls; });
  subscription.events.when_ready([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  state.publish_event(news(1));
  state.publish_event(news(2));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(replaced_calls, 0);
  // Something is queued already: called at once.
  subscription.events.when_ready([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  drain(subscription.events);
  subscription.events.when_ready([&] { ++calls; });
  subscription.events.cancel_when_ready();
  state.publish_event(news(3));
  EXPECT_EQ(calls, 2);
}

// Sub-second parts are truncated, and times at or before the Unix epoch give 0 rather than
// wrapping.
TEST(UnixNowSecs, WholeSecondsAndZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  const struct {
    system_clock::time_point at;
    std::uint64_t expected;
  } cases[] = {
      {system_clock::time_point{std::chrono::seconds{1'700'000'000}}, 1'700'000'000},
      {system_clock::time_point{std::chrono::milliseconds{1'700'000'000'999}}, 1'700'000'000},
      {system_clock::time_point{}, 0},
      {system_clock::time_point{std::chrono::seconds{-5}}, 0},
  };
  for (const auto& c : cases) {
    platform::ManualClock clock(c.at);
    EXPECT_EQ(launcher_core::owner_state::unix_now_secs(clock), c.expected);
  }
}

}  // namespace
