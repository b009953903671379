// The owner-side arbitration of a candidate that found the owner lock held,
// over a real data root, a made-up process table and a stepped clock: when
// it contends at once, when it yields to the holder, when the window passes
// and a gate decides, and the cooperative wait of a table that may only
// ask. A holder is signalled only with the gate won, the journal still
// binding it and its identity matching.
#include "selfupdate_handoff/owner_handoff_arbitration.hpp"

#include <gtest/gtest.h>

#include "discovery/discovery_record.hpp"
#include "owner_client/owner_on_thread.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_records/commit_gate_store.hpp"

namespace {

using namespace recovery_test;
using records_test::kNonce;
using std::chrono::milliseconds;
using std::chrono::seconds;
using VerdictKind = su::HandoffVerdict::Kind;

const su::ProcessIdentity kStranger{1690000000000000000u, "boot-5f1c"};

// A verdict as the test reads it; an error's display.
std::string verdict_text(const std::expected<su::HandoffVerdict, launcher_core::protocol::CoreError>& verdict) {
  if (!verdict) return verdict.error().display();
  switch (verdict->kind) {
    case VerdictKind::acquire:
      return "acquire";
    case VerdictKind::revoked:
      return fmt::format("revoked {} {}", verdict->pid, su::outcome_name(verdict->outcome));
    case VerdictKind::yield:
      return "yield " + verdict->reason;
  }
  return "?";
}

class HandoffArbitration : public ::testing::Test {
 protected:
  // The run's lock stands for the holder's: the arbitration finds it held.
  std::string arbitrate() { return verdict_text(su::owner_handoff_arbitrate(r_.layout, run_->policy, run_->parts())); }
  void start(const std::optional<sr::SelfUpdateJournal>& journal) {
    for (const auto& name : r_.names()) {
      if (name != "installs") fs::remove_all(r_.root + "/" + name);
    }
    run_.emplace(r_);
    if (journal) r_.write_journal_unchecked(*journal);
  }
  // The discovery record of another owner, `pid`, that listens nowhere.
  void publish_owner(std::uint32_t pid) {
    launcher_core::discovery::IpcInfo record;
    record.endpoint = "tcp://127.0.0.1:9";
    record.auth_token = std::string(64, 'a');
    record.pid = pid;
    record.flavor = "public";
    record.version = "1.0.0";
    record.epoch = "epoch-1";
    ASSERT_TRUE(launcher_core::discovery::publish_discovery(selfupdate_test::posix(), r_.root, record));
  }
  void put_gate(sr::GateKind kind, std::string_view winner) {
    const sr::CommitGate held = sr::commit_gate_stamp_claimant(
        sr::commit_gate_new(winner, "op-7", 4242, selfupdate_test::kChild, kNonce), platform::system_process_probe());
    selfupdate_test::put_text(sr::commit_gate_path(r_.layout, "op-7", kind), sr::commit_gate_write_json(held));
  }
  [[nodiscard]] std::string gate_winner(sr::GateKind kind) const {
    auto gate = sr::commit_gate_read_json(tamctl_test::read_text(sr::commit_gate_path(r_.layout, "op-7", kind)));
    return gate ? gate->winner : "<none>";
  }

  RecoveryRoot r_;
  std::optional<RecoveryRun> run_;
};

TEST_F(HandoffArbitration, AFreeLockOrAJournalThatBindsNoLiveChildIsContendedForAtOnce) {
  su::ProcessIdentity reused = selfupdate_test::kChild;
  reused.process_start_time_nanos += 1;
  const struct {
    const char* what;
    std::optional<sr::SelfUpdateJournal> journal;
    bool lock_free;
    std::optional<su::ProcessIdentity> at_4242;  // none: no such process
  } cases[] = {
      {"the lock free", r_.bound_journal("probing"), true, selfupdate_test::kChild},
      {"no journal", std::nullopt, false, selfupdate_test::kChild},
      {"staged", r_.bound_journal("staged"), false, selfupdate_test::kChild},
      {"rolled back", r_.bound_journal("rolled_back"), false, selfupdate_test::kChild},
      {"no child bound", r_.journal("probing"), false, selfupdate_test::kChild},
      {"the bound child gone", r_.bound_journal("handoff_pending"), false, std::nullopt},
      {"another process at the bound pid", r_.bound_journal("stabilizing"), false, reused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.journal);
    if (c.lock_free) run_->lock = {};
    run_->processes.identities.erase(4242);
    if (c.at_4242) run_->processes.identities[4242] = *c.at_4242;

    EXPECT_EQ(arbitrate(), "acquire");
    EXPECT_EQ(run_->clock.sleeps, 0);
    EXPECT_EQ(run_->processes.calls, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(r_.root + "/self-update-gate.op-7.handoff.json.lock"));
  }
}

TEST_F(HandoffArbitration, ALiveHolderIsYieldedToAtTheFirstLookThatProvesIt) {
  // The bound child serves as the owner its record names. The look's
  // exchange is limited by the poll, here far longer than a loaded machine
  // takes to answer: the case is about the first look, not its limit.
  start(r_.bound_journal("handoff_pending"));
  run_->policy.poll_interval = seconds{30};
  {
    tamctl_test::OwnerOnThread owner(r_.root);
    EXPECT_EQ(arbitrate(), "yield bound holder proves endpoint ownership and serves bound status");
    owner.finish();
    EXPECT_EQ(owner.owner().commands(), std::vector<std::string>{"snapshot"});
  }
  EXPECT_EQ(run_->clock.sleeps, 0);

  // Another live process is the owner on record: the parent, still there.
  start(r_.bound_journal("probing"));
  publish_owner(4000);
  run_->processes.identities[4000] = kStranger;
  EXPECT_EQ(arbitrate(), "yield foreign owner discovery live under a lock holder");
  EXPECT_EQ(run_->clock.sleeps, 0);

  // A record of nobody alive proves nothing: only the window ends it.
  start(r_.bound_journal("probing"));
  publish_owner(4000);
  put_gate(sr::GateKind::handoff, "commit");
  EXPECT_EQ(arbitrate(), "yield handoff arbitration owned by the committer");
  EXPECT_EQ(run_->clock.now, seconds{105});

  // The control hands out a settled proof of the bound child.
  start(r_.bound_journal("stabilizing"));
  run_->control.epoch = "epoch-2";
  run_->control.proof = [&](const sr::ExpectedActivation& expected) {
    EXPECT_EQ(expected, (sr::ExpectedActivation{"op-7", kNonce, r_.target_identity, "epoch-2", 4242}));
    return proof_for(expected, run_->clock.sleeps < 2 ? "stabilizing" : "activation_complete");
  };
  EXPECT_EQ(arbitrate(), "yield bound holder serves valid activation proof");
  EXPECT_EQ(run_->clock.sleeps, 2);
}

TEST_F(HandoffArbitration, AHolderThatMovesOnOrLetsGoIsContendedFor) {
  const sr::SelfUpdateJournal probing = r_.bound_journal("probing");
  // The journal rewritten by its holder (a new `updated_at`).
  start(probing);
  run_->clock.on_sleep = [&] {
    sr::SelfUpdateJournal moved = probing;
    moved.updated_at += 1;
    r_.write_journal(moved);
  };
  EXPECT_EQ(arbitrate(), "acquire");
  EXPECT_EQ(run_->clock.sleeps, 1);

  // The journal gone proves nothing; the lock let go does.
  start(probing);
  run_->clock.on_sleep = [&] {
    if (run_->clock.sleeps == 1) fs::remove(r_.root + "/self-update-journal.json");
    if (run_->clock.sleeps == 3) run_->lock = {};
  };
  EXPECT_EQ(arbitrate(), "acquire");
  EXPECT_EQ(run_->clock.sleeps, 3);
  EXPECT_EQ(run_->processes.calls, std::vector<std::string>{});
}

TEST_F(HandoffArbitration, WhenTheWindowPassesTheGateDecidesWhoMayStopTheSilentHolder) {
  const struct {
    const char* what;
    std::string state;
    std::optional<sr::GateKind> gate_held;  // another live claimant's, same nonce
    std::string verdict;
    std::vector<std::string> calls;
    sr::GateKind kind;
    std::string winner;  // of the gate afterwards
  } cases[] = {
      {"probing, the handoff gate free",
       "probing",
       std::nullopt,
       "revoked 4242 Signaled",
       {"terminate 4242 by-pid same-nonce"},
       sr::GateKind::handoff,
       "terminate"},
      {"stabilizing, the handoff gate the committer's",
       "stabilizing",
       sr::GateKind::handoff,
       "yield handoff arbitration owned by the committer",
       {},
       sr::GateKind::handoff,
       "commit"},
      {"committed, the finalize gate free",
       "activation_complete",
       std::nullopt,
       "revoked 4242 Signaled",
       {"terminate 4242 by-pid same-nonce"},
       sr::GateKind::finalize,
       "finalize"},
      {"committed, the finalize gate the winner's",
       "activation_complete",
       sr::GateKind::finalize,
       "yield finalize arbitration owned by the winner",
       {},
       sr::GateKind::finalize,
       "finalize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(r_.bound_journal(c.state));
    if (c.gate_held) put_gate(*c.gate_held, *c.gate_held == sr::GateKind::handoff ? "commit" : "finalize");

    EXPECT_EQ(arbitrate(), c.verdict);
    EXPECT_EQ(run_->clock.now, seconds{105});
    EXPECT_EQ(run_->processes.calls, c.calls);
    EXPECT_EQ(gate_winner(c.kind), c.winner);
  }
}

TEST_F(HandoffArbitration, AGateWonForAJournalThatNoLongerBindsTheHolderStopsNothing) {
  const sr::SelfUpdateJournal probing = r_.bound_journal("probing");
  start(probing);
  // The window's last look, and the journal rolled back right after it
  // (the binding kept, as a rollback keeps it).
  run_->clock.on_sleep = [&] {
    if (run_->clock.now + run_->policy.poll_interval < seconds{105}) return;
    sr::SelfUpdateJournal rolled = probing;
    rolled.state = "rolled_back";
    rolled.updated_at = probing.updated_at;
    r_.write_journal(rolled);
  };
  EXPECT_EQ(arbitrate(), "acquire");
  EXPECT_EQ(run_->processes.calls, std::vector<std::string>{});
}

TEST_F(HandoffArbitration, ATableThatMayOnlyAskWaitsForTheHolderToGo) {
  const struct {
    const char* what;
    su::CooperativeShutdownReply reply;
    int gone_after;  // sleeps of the wait; 0: never
    std::string verdict;
    std::chrono::nanoseconds now;
  } cases[] = {
      {"refused", su::CooperativeShutdownReply::refused, 0,
       "yield cooperation impossible; fail closed without signaling", seconds{105}},
      {"accepted, gone", su::CooperativeShutdownReply::accepted, 3, "acquire", seconds{105} + milliseconds{300}},
      {"accepted, staying", su::CooperativeShutdownReply::accepted, 0,
       "yield cooperative wait expired; holder persists", seconds{135}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(r_.bound_journal("handoff_pending"));
    run_->processes.mode = su::TerminationMode::cooperative;
    run_->processes.cooperative_reply = c.reply;
    const int window_sleeps = 1050;
    run_->clock.on_sleep = [&] {
      if (c.gone_after > 0 && run_->clock.sleeps == window_sleeps + c.gone_after) run_->processes.identities.clear();
    };

    EXPECT_EQ(arbitrate(), c.verdict);
    EXPECT_EQ(run_->clock.now, c.now);
    EXPECT_EQ(run_->processes.calls,
              (std::vector<std::string>{"terminate 4242 by-pid same-nonce", "cooperative 4242"}));
  }
}

TEST_F(HandoffArbitration, ABoundPidBeyond32BitsIsLookedUpAsTheLargest) {
  sr::SelfUpdateJournal far = r_.bound_journal("stabilizing");
  far.child_pid = std::uint64_t{1} << 33;
  start(far);
  run_->processes.identities.erase(4242);
  run_->processes.identities[4294967295u] = selfupdate_test::kChild;
  run_->control.epoch = "epoch-2";
  run_->control.proof = [](const sr::ExpectedActivation& expected) {
    return proof_for(expected, "activation_complete");
  };
  EXPECT_EQ(arbitrate(), "yield bound holder serves valid activation proof");
}

TEST(OwnerDiscoveryRead, TheEpochOfARecordThatReadsAndNothingElse) {
  tamctl_test::TempDir root;
  EXPECT_EQ(su::owner_discovery_read(selfupdate_test::posix(), root.path()), std::nullopt);
  selfupdate_test::put_text(root.path() + "/owner-ipc.json", "{\"epoch\":");
  EXPECT_EQ(su::owner_discovery_read(selfupdate_test::posix(), root.path()), std::nullopt);
  tamctl_test::OwnerOnThread owner(root.path());
  EXPECT_EQ(su::owner_discovery_read(selfupdate_test::posix(), root.path()), owner.record().epoch);
}

}  // namespace
