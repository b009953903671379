// The hand-off's parts as the owner makes them: its clock, the inert and
// the observer's controls, the outcome's names, and the windows a dev-mode
// process may shorten.
#include "selfupdate_handoff/handoff_parts.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "selfupdate_handoff/handoff_dev_windows.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"

namespace {

namespace su = launcher_core::selfupdate_handoff;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The clock's readings are derived from its start plus elapsed steady time, so unix_seconds here
// is 1'700'000'000 plus whole elapsed seconds.
TEST(StartedHandoffClock, CountsFromItsStartOnTheMonotonicClock) {
  platform::ManualClock manual{std::chrono::system_clock::time_point{seconds{1'700'000'000}}};
  su::StartedHandoffClock clock(manual);
  EXPECT_EQ(clock.unix_seconds(), 1'700'000'000u);
  EXPECT_EQ(clock.monotonic_now(), std::chrono::nanoseconds::zero());

  // Sleeping advances the manual clock's steady time by 2.5 s; unix_seconds drops the fraction,
  // giving 1'700'000'000 + 2.
  clock.sleep(std::chrono::milliseconds{2'500});
  EXPECT_EQ(clock.unix_seconds(), 1'700'000'002u);
  EXPECT_EQ(clock.monotonic_now(), std::chrono::milliseconds{2'500});
  // A wall clock stepped back moves neither reading.
  manual.step_system(-seconds{3'600});
  EXPECT_EQ(clock.unix_seconds(), 1'700'000'002u);
  EXPECT_EQ(clock.monotonic_now(), std::chrono::milliseconds{2'500});
}

TEST(StartedHandoffClock, StartsFromTheReadingsItIsGivenAndSaturates) {
  platform::ManualClock manual;
  // A start of -20 is taken as 0, so 5 s later reads 5. The largest int64 start plus 5 s is
  // expected as an unsigned value above the int64 range, so the sum does not wrap.
  const struct {
    std::int64_t start;
    seconds elapsed;
    std::uint64_t expected;
  } cases[] = {
      {1'700'000'000, seconds{5}, 1'700'000'005u},
      {-20, seconds{5}, 5u},  // a start before 1970 counts as 0
      {std::numeric_limits<std::int64_t>::max(), seconds{5}, std::numeric_limits<std::int64_t>::max() + 5ull},
  };
  for (const auto& c : cases) {
    // Each clock takes the manual clock's steady reading at construction as its zero, so only the
    // 5 s advanced after it count, although the shared manual clock keeps moving from case to
    // case.
    su::StartedHandoffClock clock(manual, {manual.now_steady(), c.start});
    manual.advance(c.elapsed);
    EXPECT_EQ(clock.unix_seconds(), c.expected) << c.start;
  }
  // Read before its start (a reading taken later than the clock's now).
  su::StartedHandoffClock ahead(manual, {manual.now_steady() + seconds{10}, 100});
  // A start reading 10 s later than the clock's current steady time yields zero elapsed rather
  // than a negative value, and unix_seconds stays at the given start of 100.
  EXPECT_EQ(ahead.monotonic_now(), std::chrono::nanoseconds::zero());
  EXPECT_EQ(ahead.unix_seconds(), 100u);
}

// Every notification is accepted with empty arguments, and every query answers none.
TEST(InertControl, AnswersNothingAndDrainsAtOnce) {
  su::InertControl control;
  control.journal_recorded({});
  control.pointer_recorded({});
  control.withdraw_discovery();
  control.rollback_finished();
  // Even with a 15 s limit the inert control reports no ping; the test supplies no clock for it to
  // wait on.
  EXPECT_EQ(control.wait_health_ping({}, seconds{15}), std::nullopt);
  EXPECT_EQ(control.query_activation({}), std::nullopt);
  EXPECT_FALSE(control.lookup_child_claim("op-7").has_value());
  EXPECT_EQ(control.discovery_epoch(), std::nullopt);
  EXPECT_TRUE(control.drain_admissions(seconds{5}));
}

// Apart from discovery_epoch, which returns the epoch passed to the constructor, it answers
// exactly as the inert control does.
TEST(ObserverControl, KnowsOnlyTheEpochItWasMadeWith) {
  su::ObserverControl control("e-1");
  EXPECT_EQ(control.discovery_epoch(), std::optional<std::string>("e-1"));
  EXPECT_EQ(control.wait_health_ping({}, seconds{15}), std::nullopt);
  EXPECT_EQ(control.query_activation({}), std::nullopt);
  EXPECT_FALSE(control.lookup_child_claim("op-7").has_value());
  EXPECT_TRUE(control.drain_admissions(seconds{5}));
  // Constructed with no epoch, it reports none.
  EXPECT_EQ(su::ObserverControl(std::nullopt).discovery_epoch(), std::nullopt);
}

TEST(RecoveryOutcome, EachTagHasItsNameAndOnePayload) {
  namespace rec = su::recovery;
  const struct {
    su::RecoveryOutcome outcome;
    std::size_t tag;
    const char* name;
  } cases[] = {
      {rec::ServeActive{"1"}, 0, "ServeActive"},       {rec::ServeSource{"1"}, 1, "ServeSource"},
      {rec::ServeTarget{"1"}, 2, "ServeTarget"},       {rec::WinnerHolds{7}, 3, "WinnerHolds"},
      {rec::RelaunchTarget{"1"}, 4, "RelaunchTarget"}, {rec::WindowOpen{"m"}, 5, "WindowOpen"},
      {rec::RepairRequired{"m"}, 6, "RepairRequired"}, {rec::Stranded{"m"}, 7, "Stranded"},
      {rec::NoGeneration{}, 8, "NoGeneration"},
  };
  for (const auto& c : cases) {
    // index() is the position of the alternative in the variant, so this pins the order of the
    // nine outcomes; reordering them would fail here.
    EXPECT_EQ(c.outcome.index(), c.tag);
    EXPECT_EQ(su::recovery_outcome_name(c.outcome), c.name);
  }
}

// Only a dev-mode process, and only a whole percentage from 1 to 100, runs
// the hand-off's windows shortened.
TEST(DevHandoffWindows, AreReadInDevModeOnlyAsAWholePercentage) {
  // A leading zero is accepted ("010" gives 10). Signs, surrounding spaces, hex, the empty string
  // and values outside 1 to 100 give none. Outside dev mode even a valid "10" is ignored.
  const struct {
    std::optional<std::string> value;
    bool dev;
    std::optional<unsigned> percent;
  } cases[] = {
      {"10", true, 10u},
      {"1", true, 1u},
      {"100", true, 100u},
      {"010", true, 10u},
      {"10", false, std::nullopt},
      {std::nullopt, true, std::nullopt},
      {"0", true, std::nullopt},
      {"101", true, std::nullopt},
      {"1000", true, std::nullopt},
      {"", true, std::nullopt},
      {"+5", true, std::nullopt},
      {"5 ", true, std::nullopt},
      {"0x10", true, std::nullopt},
      {"-1", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // The lookup answers only for the dev-windows variable, so no other variable can affect the
    // result.
    const platform::EnvironmentLookup env = [&](const char* name) -> std::optional<std::string> {
      return std::string(name) == su::kDevHandoffWindowsVariable ? c.value : std::nullopt;
    };
    EXPECT_EQ(su::dev_handoff_windows_percent(env, c.dev), c.percent);
  }
}

// At 10 percent each expected window is one tenth of its default in the policy.
TEST(DevHandoffWindows, ScaleEveryWindowOfThePolicyAndNeverBelowAMillisecond) {
  const su::HandoffPolicy scaled = su::scaled_policy(su::HandoffPolicy{}, 10);
  EXPECT_EQ(scaled.probe_window, milliseconds{1500});
  EXPECT_EQ(scaled.release_window, milliseconds{4500});
  EXPECT_EQ(scaled.activation_window, milliseconds{6000});
  EXPECT_EQ(scaled.poll_interval, milliseconds{10});
  EXPECT_EQ(scaled.handoff_supervision_window, milliseconds{10500});
  EXPECT_EQ(scaled.post_commit_window, milliseconds{15000});
  // 500 µs at 1 percent would be 5 µs, and it is raised to the 1 ms floor.
  EXPECT_EQ(su::scaled_window(std::chrono::microseconds{500}, 1), milliseconds{1});
  // At 100 percent a window is unchanged.
  EXPECT_EQ(su::scaled_window(seconds{45}, 100), seconds{45});
}

// These windows are kept in whole seconds, so any fraction left by the scaling is dropped;
// winner_proven is compared in milliseconds.
TEST(DevHandoffWindows, ScaleTheRecoverysWindowsInWholeSecondsNeverBelowOne) {
  const su::RecoveryWindows scaled = su::scaled_recovery_windows(su::RecoveryWindows{}, 10);
  EXPECT_EQ(scaled.handoff_pending, seconds{4});
  EXPECT_EQ(scaled.stabilizing, seconds{6});
  EXPECT_EQ(scaled.post_commit, seconds{6});
  EXPECT_EQ(scaled.winner_proven, milliseconds{1500});
  // At 1 percent, handoff_pending is raised to the floor of one second.
  EXPECT_EQ(su::scaled_recovery_windows(su::RecoveryWindows{}, 1).handoff_pending, seconds{1});
}

}  // namespace
