// The control an owner lends its own hand-off: pings from the ping command,
// an activation proof handed out only once it has held for the stability
// window, the admission drain, and the hooks it forwards to.
#include "selfupdate/live_handoff_control.hpp"

#include <gtest/gtest.h>

#include "support/record_fixtures.hpp"

namespace {

namespace su = launcher_core::selfupdate;
namespace sr = launcher_core::selfupdate_records;
using launcher_core::protocol::ActivationProof;
using launcher_core::protocol::HealthPing;
using std::chrono::milliseconds;
using std::chrono::seconds;

using records_test::kDigestB;

// control() always installs its own discovery_epoch and fetch_activation hooks over the fixture
// fields, replacing any the caller set, then binds the control to a clock the test moves by hand.
class LiveControl : public ::testing::Test {
 protected:
  [[nodiscard]] sr::ExpectedActivation expected() const {
    // Matches proof() in operation, nonce, digest, epoch e-2 and pid 4242, so only the proof's
    // state decides a poll.
    return {"op-7", records_test::kNonce, kDigestB, std::string("e-2"), 4242};
  }
  [[nodiscard]] ActivationProof proof(const std::string& state) const {
    return {state, "op-7", records_test::kNonce, kDigestB, 4242, "e-2"};
  }
  // A control whose discovery record says `epoch_` and whose new owner
  // answers `answer_`; `asked_` counts the questions.
  su::LiveHandoffControl control(su::LiveControlHooks hooks = {}) {
    hooks.discovery_epoch = [this] { return epoch_; };
    hooks.fetch_activation = [this] {
      ++asked_;
      return answer_;
    };
    return su::LiveHandoffControl(std::move(hooks), clock_);
  }

  platform::ManualClock manual_;
  su::StartedHandoffClock clock_{manual_};
  std::optional<std::string> epoch_ = "e-2";
  std::optional<ActivationProof> answer_;
  int asked_ = 0;
};

// The window counts from the first matching answer at 0 s. At 10 s the proof is complete but too
// early. A poll at 14 s with no answer does not restart the window. At 15 s only a complete proof
// is handed out, and from then on it keeps being handed out, as at 40 s.
TEST_F(LiveControl, AProofIsHandedOutOnlyFifteenSecondsAfterItFirstMatchedAndOnlyOnceComplete) {
  auto live = control();
  const struct {
    seconds after;  // since the first match
    std::optional<std::string> state;
    bool handed_out;
  } polls[] = {
      {seconds{0}, "stabilizing", false},         {seconds{10}, "activation_complete", false},
      {seconds{14}, std::nullopt, false},  // a poll without an answer does not start over
      {seconds{15}, "stabilizing", false},        {seconds{15}, "activation_complete", true},
      {seconds{40}, "activation_complete", true},
  };
  const auto start = manual_.now_steady();
  for (const auto& poll : polls) {
    // Each poll lands at start plus `after`, so the two polls at 15 s advance the clock by zero.
    manual_.advance(start + poll.after - manual_.now_steady());
    answer_ = poll.state ? std::optional(proof(*poll.state)) : std::nullopt;
    const auto handed = live.query_activation(expected());
    EXPECT_EQ(handed.has_value(), poll.handed_out) << poll.after.count() << " " << poll.state.value_or("none");
    if (handed) {
      EXPECT_EQ(*handed, proof("activation_complete"));
    }
  }
}

TEST_F(LiveControl, TheStabilityWindowStartsAtTheFirstMatchingAnswer) {
  auto live = control();
  // Answers that do not match start nothing.
  ActivationProof other_nonce = proof("activation_complete");
  // A 64-character nonce of 'f' differs from kNonce, so this answer matches nothing.
  other_nonce.nonce = std::string(64, 'f');
  answer_ = other_nonce;
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);
  // The window starts at 20 s, not at 0 s, so the proof appears only 15 s after that first match.
  manual_.advance(seconds{20});
  answer_ = proof("activation_complete");
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);  // the first match
  manual_.advance(seconds{14});
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);
  manual_.advance(seconds{1});
  EXPECT_EQ(live.query_activation(expected()), proof("activation_complete"));
}

TEST_F(LiveControl, TheNewOwnerIsAskedOnlyWhenTheExpectedEpochIsTheDiscoveryRecords) {
  answer_ = proof("activation_complete");
  const struct {
    const char* what;
    std::optional<std::string> record_epoch;
    std::optional<std::string> expected_epoch;
    int asked;
  } cases[] = {
      {"no record", std::nullopt, "e-2", 0},
      {"another record", "e-3", "e-2", 0},
      {"nothing expected", "e-2", std::nullopt, 0},
      {"the record's", "e-2", "e-2", 1},
  };
  // asked_ counts calls to fetch_activation. The new owner is asked only when the record has an
  // epoch, something is expected, and the two are equal.
  for (const auto& c : cases) {
    asked_ = 0;
    epoch_ = c.record_epoch;
    auto live = control();
    sr::ExpectedActivation wanted = expected();
    wanted.owner_epoch = c.expected_epoch;
    EXPECT_EQ(live.query_activation(wanted), std::nullopt) << c.what;
    EXPECT_EQ(asked_, c.asked) << c.what;
  }
  // A proof carrying another epoch than the record's never matches.
  epoch_ = "e-2";
  // The answer's epoch e-1 differs from the record's e-2, so even 30 s later no window has
  // started.
  answer_->owner_epoch = "e-1";
  auto live = control();
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);
  manual_.advance(seconds{30});
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);
}

TEST_F(LiveControl, APingDeliveredIsTakenAsItIsAndNoneComesAfterTheWait) {
  su::LiveControlHooks hooks;
  hooks.pings = std::make_shared<su::HealthPingChannel>();
  auto live = control(hooks);
  const HealthPing any{"op-9", "n", "b", "v", 1};  // not compared here
  ASSERT_TRUE(hooks.pings->send(any));
  const auto start = manual_.now_steady();
  // A ping already queued is returned at once without moving the clock.
  EXPECT_EQ(live.wait_health_ping({}, seconds{15}), any);
  EXPECT_EQ(manual_.now_steady(), start);
  // With nothing queued the wait runs the manual clock forward the full 15 s, overshooting by
  // under 20 ms, and then gives up.
  EXPECT_EQ(live.wait_health_ping({}, seconds{15}), std::nullopt);
  EXPECT_GE(manual_.now_steady() - start, seconds{15});
  EXPECT_LT(manual_.now_steady() - start, seconds{15} + milliseconds{20});
}

TEST_F(LiveControl, TheChannelClosesWhenTheControlGoes) {
  auto pings = std::make_shared<su::HealthPingChannel>();
  bool released = false;
  {
    su::LiveControlHooks hooks;
    hooks.pings = pings;
    // The released hook checks that it runs while the channel is still open, so release comes
    // before close.
    hooks.released = [&] {
      EXPECT_FALSE(pings->closed());  // released first
      released = true;
    };
    auto live = control(hooks);
    EXPECT_TRUE(pings->send({}));
  }
  EXPECT_TRUE(released);
  EXPECT_TRUE(pings->closed());
  EXPECT_FALSE(pings->send({}));
  // After the close, the ping sent while the control lived can no longer be received and new sends
  // fail.
  EXPECT_EQ(pings->try_receive(), std::nullopt);
}

// The drain fences admissions exactly once and then polls the admitted count until only the
// hand-off itself, a count of 1, remains. Counts {2, 2, 1} drain after 10 ms of waiting. A count
// stuck at 2 fails after the full 45 s.
TEST_F(LiveControl, TheDrainFencesThenWaitsForTheHandoffToBeAloneAdmitted) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> counts;  // one a poll; the last repeats
    bool drained;
    milliseconds waited;
  } cases[] = {
      {"the hand-off alone", {1}, true, milliseconds{0}},
      {"one more that finishes", {2, 2, 1}, true, milliseconds{10}},
      {"one more that never finishes", {2}, false, milliseconds{45'000}},
  };
  for (const auto& c : cases) {
    int fenced = 0;
    std::size_t poll = 0;
    su::LiveControlHooks hooks;
    hooks.fence_admissions = [&] { ++fenced; };
    // The poll index is clamped to the last entry, so that count repeats for every later poll.
    hooks.admitted_count = [&] { return c.counts[std::min(poll++, c.counts.size() - 1)]; };
    auto live = control(hooks);
    const auto start = manual_.now_steady();
    EXPECT_EQ(live.drain_admissions(seconds{45}), c.drained) << c.what;
    EXPECT_EQ(fenced, 1) << c.what;
    const auto waited = manual_.now_steady() - start;
    EXPECT_GE(waited, c.waited) << c.what;
    EXPECT_LT(waited, c.waited + milliseconds{10}) << c.what;
  }
  // An owner that cannot fence its admissions never drains.
  EXPECT_FALSE(control().drain_admissions(seconds{45}));
}

TEST_F(LiveControl, ForwardsTheDiscoveryAndRollbackHooksAndClaimsNoChild) {
  int withdrawn = 0;
  int finished = 0;
  su::LiveControlHooks hooks;
  hooks.withdraw_discovery = [&] { ++withdrawn; };
  hooks.rollback_finished = [&] { ++finished; };
  auto live = control(hooks);
  live.withdraw_discovery();
  live.rollback_finished();
  EXPECT_EQ(withdrawn, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(live.discovery_epoch(), std::optional<std::string>("e-2"));
  EXPECT_FALSE(live.lookup_child_claim("op-7").has_value());
  // A control with no hooks at all takes every call as a no-op and answers nothing.
  su::LiveHandoffControl bare({}, clock_);
  bare.withdraw_discovery();
  bare.rollback_finished();
  EXPECT_EQ(bare.discovery_epoch(), std::nullopt);
  EXPECT_EQ(bare.query_activation(expected()), std::nullopt);
  EXPECT_EQ(bare.wait_health_ping({}, seconds{1}), std::nullopt);
}

}  // namespace
