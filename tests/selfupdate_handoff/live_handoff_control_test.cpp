// The control an owner lends its own hand-off: pings from the ping command,
// an activation proof handed out only once it has held for the stability
// window, the admission drain, and the owner's own discovery record, over
// a scripted owner that speaks the real handshake.
#include "selfupdate_handoff/live_handoff_control.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "owner_client/owner_on_thread.hpp"
#include "platform/testing/held_lock.hpp"
#include "support/record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lc = launcher_core;
namespace su = lc::selfupdate_handoff;
namespace sr = lc::selfupdate_records;
using lc::owner_state::AuthorityState;
using lc::protocol::ActivationProof;
using lc::protocol::HealthPing;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tamctl_test::FakeOwner;
using tamctl_test::OwnerOnThread;

using records_test::kDigestB;

class LiveControl : public ::testing::Test {
 protected:
  // The activation that is expected: op-7, the fixture nonce, digest B, the epoch of the scripted
  // owner's own record, and pid 4242.
  [[nodiscard]] sr::ExpectedActivation expected() {
    return {"op-7", records_test::kNonce, kDigestB, owner_.record().epoch, 4242};
  }
  // This builds the proof that a matching answer would carry. It has the same values as
  // expected(), but the fields are in the proof's own order.
  [[nodiscard]] ActivationProof proof(const std::string& state) {
    return {state, "op-7", records_test::kNonce, kDigestB, 4242, owner_.record().epoch};
  }
  // Sets what the new owner answers (none: a refusal).
  void answer(std::optional<std::string> state, std::optional<std::string> epoch = std::nullopt) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    proof_epoch_ = std::move(epoch);
  }
  // This counts how many requests the scripted owner has answered so far. The tests compare it
  // before and after a query to tell whether the new owner was asked at all.
  [[nodiscard]] int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // A control over the data root the scripted owner publishes in, with the
  // owner's authority and discovery record when given.
  su::LiveHandoffControl control(std::shared_ptr<AuthorityState> authority = nullptr,
                                 std::shared_ptr<lc::discovery::PublishedDiscovery> discovery = nullptr) {
    return su::LiveHandoffControl({fs_, waiters_, root_.path(), std::move(authority), std::move(discovery)}, "op-7",
                                  clock_);
  }

  platform::FileSystem& fs_ = platform::posix_file_system();
  tamctl_test::TempDir root_;
  platform::ManualClock manual_;
  // The hand-off clock runs on manual_, so advancing manual_ is what moves time for the control.
  su::StartedHandoffClock clock_{manual_};
  su::HealthPingWaiters waiters_;
  std::mutex mutex_;
  std::optional<std::string> state_;
  std::optional<std::string> proof_epoch_;
  int asked_ = 0;
  // Every request the scripted owner gets is counted. With no state set it refuses with
  // InvalidArgument; otherwise it answers with a proof whose epoch is proof_epoch_ when one is
  // set, or else the epoch it is served with.
  OwnerOnThread owner_{root_.path(), [this](const lc::protocol::IpcRequest&, const std::string& epoch) {
                         std::lock_guard lock(mutex_);
                         ++asked_;
                         if (!state_) {
                           return FakeOwner::Answer{{tamctl_test::failure_line(lc::protocol::CoreError::InvalidArgument{
                               "self_update_activation_status", "no hand-off"})}};
                         }
                         return FakeOwner::Answer{{tamctl_test::success_line(lc::json::to_value(ActivationProof{
                             *state_, "op-7", records_test::kNonce, kDigestB, 4242, proof_epoch_.value_or(epoch)}))}};
                       }};
};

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
    // The clock is advanced by the gap to start plus the poll's offset, so the offsets are read
    // from the first poll. The second poll at 15 s advances by zero.
    manual_.advance(start + poll.after - manual_.now_steady());
    answer(poll.state);
    // Worked through: the stabilizing answer at 0 s is the first match. The complete answer at 10
    // s comes before the window ends. A refusal at 14 s does not restart the window. Stabilizing
    // at 15 s is not complete. Complete at 15 s is handed out, and again at 40 s.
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
  sr::ExpectedActivation other_nonce = expected();
  // A nonce that differs from the fixture's, so the answer does not match and does not start the
  // window.
  other_nonce.nonce = std::string(64, 'f');
  answer("activation_complete");
  EXPECT_EQ(live.query_activation(other_nonce), std::nullopt);
  manual_.advance(seconds{20});
  // This is the first matching answer, 20 s after the mismatch, and the window starts only here.
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);  // the first match
  manual_.advance(seconds{14});
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);
  manual_.advance(seconds{1});
  EXPECT_EQ(live.query_activation(expected()), proof("activation_complete"));
}

TEST_F(LiveControl, TheNewOwnerIsAskedOnlyWhenTheExpectedEpochIsTheDiscoveryRecords) {
  answer("activation_complete");
  const auto record = owner_.record();
  const struct {
    const char* what;
    bool record_there;
    std::optional<std::string> expected_epoch;
    int asked;
  } cases[] = {
      {"no record", false, record.epoch, 0},
      {"another record", true, "e-other", 0},
      {"nothing expected", true, std::nullopt, 0},
      {"the record's", true, record.epoch, 1},
  };
  for (const auto& c : cases) {
    // Each case starts without a discovery record and publishes the owner's record only when the
    // case asks for it.
    std::filesystem::remove(root_ / "owner-ipc.json");
    if (c.record_there) {
      ASSERT_TRUE(lc::discovery::publish_discovery(fs_, root_.path(), record));
    }
    const int before = asked();
    auto live = control();
    sr::ExpectedActivation wanted = expected();
    wanted.owner_epoch = c.expected_epoch;
    // The proof is never handed out here, even when the owner is asked, because the stability
    // window has not yet passed.
    EXPECT_EQ(live.query_activation(wanted), std::nullopt) << c.what;
    EXPECT_EQ(asked() - before, c.asked) << c.what;
  }
  // A proof carrying another epoch than the record's never matches.
  answer("activation_complete", "e-1");
  // Every proof now names e-1 instead of the record's epoch, so no answer matches and 30 s later
  // there is still nothing.
  auto live = control();
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);
  manual_.advance(seconds{30});
  EXPECT_EQ(live.query_activation(expected()), std::nullopt);
}

TEST_F(LiveControl, APingDeliveredIsTakenAsItIsAndNoneComesAfterTheWait) {
  auto live = control();
  const HealthPing ping{"op-7", "n", "b", "v", 1};             // not compared here
  // The delivery for op-9 is refused because only op-7 has a waiting control.
  EXPECT_FALSE(waiters_.deliver({"op-9", "n", "b", "v", 1}));  // no hand-off waits for another operation
  ASSERT_TRUE(waiters_.deliver(ping));
  const auto start = manual_.now_steady();
  // A ping delivered before the wait is returned without the manual clock moving at all.
  EXPECT_EQ(live.wait_health_ping({}, seconds{15}), ping);
  EXPECT_EQ(manual_.now_steady(), start);
  // With nothing queued, the wait runs the full 15 s on the manual clock and returns none,
  // overshooting by less than 20 ms.
  EXPECT_EQ(live.wait_health_ping({}, seconds{15}), std::nullopt);
  EXPECT_GE(manual_.now_steady() - start, seconds{15});
  EXPECT_LT(manual_.now_steady() - start, seconds{15} + milliseconds{20});
}

TEST_F(LiveControl, NoPingIsTakenOnceTheControlGoes) {
  const HealthPing ping{"op-7", "n", "b", "v", 1};
  {
    // While the control is alive it holds a channel for op-7, so the delivery is accepted. Once
    // the control is destroyed, the same delivery is refused.
    auto live = control();
    EXPECT_TRUE(waiters_.deliver(ping));
  }
  EXPECT_FALSE(waiters_.deliver(ping));
  // A channel closed by its receiver takes nothing more.
  su::HealthPingChannel channel;
  EXPECT_TRUE(channel.send(ping));
  channel.close();
  EXPECT_TRUE(channel.closed());
  EXPECT_FALSE(channel.send(ping));
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST_F(LiveControl, TheDrainFencesThenWaitsForTheHandoffToBeAloneAdmitted) {
  const struct {
    const char* what;
    int admitted;           // the hand-off's own included
    int finishes_at_sleep;  // 0: never
    bool drained;
    milliseconds waited;
  } cases[] = {
      {"the hand-off alone", 1, 0, true, milliseconds{0}},
      {"one more that finishes", 2, 2, true, milliseconds{10}},
      {"one more that never finishes", 2, 0, false, milliseconds{45'000}},
  };
  for (const auto& c : cases) {
    auto lock = std::make_shared<platform::HeldLock>();
    auto authority = std::make_shared<AuthorityState>(lock);
    std::vector<lc::owner_state::SharedLease> leases;
    // The leases stand for the admitted requests, and the count includes the hand-off's own lease.
    for (int i = 0; i < c.admitted; ++i) leases.push_back(lc::owner_state::acquire_authority_lease(authority));
    int sleeps = 0;
    // Before each sleep the counter goes up. At the chosen sleep one lease is dropped, which
    // leaves the hand-off alone.
    manual_.set_before_sleep([&] {
      if (++sleeps == c.finishes_at_sleep) leases.pop_back();
    });
    auto live = control(authority);
    const auto start = manual_.now_steady();
    // Whether or not the drain succeeds, admissions end up fenced while the authority itself is
    // still held.
    EXPECT_EQ(live.drain_admissions(seconds{45}), c.drained) << c.what;
    EXPECT_FALSE(authority->admitting()) << c.what;
    EXPECT_TRUE(authority->held()) << c.what;  // the admissions are fenced, not the authority
    const auto waited = manual_.now_steady() - start;
    EXPECT_GE(waited, c.waited) << c.what;
    EXPECT_LT(waited, c.waited + milliseconds{10}) << c.what;
    // The hook is cleared so that the next case's sleeps start counting from nothing.
    manual_.set_before_sleep({});
  }
  // An owner that cannot fence its admissions never drains.
  EXPECT_FALSE(control().drain_admissions(seconds{45}));
}

TEST_F(LiveControl, WithdrawsTheOwnersOwnRecordOnceAndClaimsNoChild) {
  const auto record = owner_.record();
  // This is the owner's own published record, handed to the control so that the control can
  // withdraw it.
  auto own = std::make_shared<lc::discovery::PublishedDiscovery>(fs_, platform::system_random(), root_.path(), record);
  auto live = control(nullptr, own);
  EXPECT_EQ(live.discovery_epoch(), std::optional<std::string>(record.epoch));
  live.withdraw_discovery();
  EXPECT_FALSE(std::filesystem::exists(root_ / "owner-ipc.json"));
  EXPECT_EQ(live.discovery_epoch(), std::nullopt);
  // Withdrawn once: a record published after is left alone.
  ASSERT_TRUE(lc::discovery::publish_discovery(fs_, root_.path(), record));
  // The second withdraw leaves alone the record that was published after the first one.
  live.withdraw_discovery();
  EXPECT_TRUE(std::filesystem::exists(root_ / "owner-ipc.json"));
  EXPECT_FALSE(live.lookup_child_claim("op-7").has_value());

  // An owner without a data root or a record of its own: nothing to
  // withdraw, no proof to ask for, no ping to wait for.
  su::LiveHandoffControl bare({fs_, waiters_, std::nullopt, nullptr, nullptr}, "op-8", clock_);
  bare.withdraw_discovery();
  // rollback_finished on the bare control leaves the published record in place.
  bare.rollback_finished();
  EXPECT_TRUE(std::filesystem::exists(root_ / "owner-ipc.json"));
  EXPECT_EQ(bare.discovery_epoch(), std::nullopt);
  EXPECT_EQ(bare.query_activation(expected()), std::nullopt);
  EXPECT_EQ(bare.wait_health_ping({}, seconds{1}), std::nullopt);
}

TEST(HealthPingWaiters, APingReachesTheChannelOfItsOperationOnly) {
  su::HealthPingWaiters waiters;
  auto channel = std::make_shared<su::HealthPingChannel>();
  // The channel is registered under op-1 only, so a ping for op-2 finds no receiver.
  waiters.add("op-1", channel);
  EXPECT_TRUE(waiters.deliver({"op-1", "n1", "b", "1", 7}));
  EXPECT_FALSE(waiters.deliver({"op-2", "n2", "b", "1", 7}));
  EXPECT_EQ(channel->try_receive().value().nonce, "n1");
  EXPECT_EQ(channel->try_receive(), std::nullopt);
  // Once the channel is removed, pings for op-1 are refused again.
  waiters.remove("op-1");
  EXPECT_FALSE(waiters.deliver({"op-1", "n3", "b", "1", 7}));
  // A channel its receiver closed takes nothing, registered or not.
  waiters.add("op-1", channel);
  // After the receiver closes it, the channel takes nothing, even though it is registered again.
  channel->close();
  EXPECT_FALSE(waiters.deliver({"op-1", "n4", "b", "1", 7}));
  EXPECT_EQ(channel->try_receive(), std::nullopt);
}

}  // namespace
