// The probe child's records: where the journal stands for it, and its
// three writes ("stabilizing", the commit, the finalization), each only
// while the journal binds this very process and the gates let it. This
// test process plays the child: its pid and identity are the bound ones.
#include "selfupdate_handoff/upgrade_child.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/clock.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "support/real_services.hpp"
#include "support/spawned_child.hpp"

namespace {

using namespace recovery_test;
using records_test::kNonce;

// The fixture makes this test process the child, using its own pid and its captured process
// identity. It also keeps a live `sleep` process to stand for any other claimant.
class UpgradeChild : public ::testing::Test {
 public:
  void SetUp() override {
    auto identity = platform::system_process_probe().capture(platform::ProcessProbe::self_pid());
    // If this process's identity cannot be captured, nothing can be bound, so the test stops here.
    ASSERT_TRUE(identity);
    child_.environment = {kNonce, r_.target_identity, r_.journal().operation_id, 4000, false};
    child_.layout = r_.layout;
    child_.generation_dir = r_.target;
    child_.version = "2.0.0";
    child_.build_identity = r_.target_identity;
    child_.pid = platform::ProcessProbe::self_pid();
    child_.identity = *identity;
  }

  // The journal of the operation in `state`, binding this process.
  [[nodiscard]] sr::SelfUpdateJournal bound(const std::string& state) const {
    // The bound journal is stamped at 1'700'000'000, before the manual clock's time. Any write the
    // child makes is therefore visible through its `updated_at`.
    sr::SelfUpdateJournal journal = r_.journal(state);
    journal.child_pid = child_.pid;
    journal.child_process_identity = child_.identity;
    journal.nonce = kNonce;
    journal.updated_at = 1'700'000'000;
    return journal;
  }
  [[nodiscard]] sr::SelfUpdateJournal on_disk() const {
    // A read error throws through `value()`. A missing journal reads as a default journal, so
    // comparisons still work.
    return sr::journal_read(selfupdate_test::posix(), r_.layout, 0).value().value_or(sr::SelfUpdateJournal{});
  }
  platform::Services io() {
    // Real services, except that files go through POSIX directly and time comes from `manual_`.
    // Advancing `manual_` is therefore seen by every later call.
    return tamctl_test::real_services_with({.files = &selfupdate_test::posix(), .clock = &manual_});
  }
  // Another live process's claim on the operation's gate of `kind` (a
  // child of the test stands for it: a claim of this very process is the
  // child's own).
  void claim_elsewhere(sr::GateKind kind, std::string_view winner) {
    auto claim = sr::commit_gate_new(winner, child_.environment.journal_id, child_.pid, child_.identity, kNonce);
    const auto other = platform::system_process_probe().capture(claimant_.pid());
    ASSERT_TRUE(other);
    // The claim carries the child's binding but is restamped to the `sleep` process. The gate
    // therefore belongs to another live process and not to this one.
    claim.stamp_claimant(claimant_.pid(), *other);
    auto won = sr::commit_gate_publish(selfupdate_test::posix(),
                                       sr::commit_gate_path(r_.layout, child_.environment.journal_id, kind), claim);
    // Publishing must succeed, and the claim must be the one that won the gate.
    ASSERT_TRUE(won && *won);
  }

  RecoveryRoot r_;
  su::UpgradeChild child_;
  // Lives for the whole test, so the claim stamped with its pid stays held by a live process.
  tamctl_test::SpawnedChild claimant_ = tamctl_test::SpawnedChild::start({"sleep", "60"});
  platform::ManualClock manual_{std::chrono::system_clock::time_point{std::chrono::seconds{1'700'000'500}}};
};

TEST_F(UpgradeChild, TheJournalStandsForTheChildOnlyWhileItBindsThisVeryProcess) {
  const struct {
    const char* what;
    std::function<void(sr::SelfUpdateJournal&)> change;
    std::string state;
    su::ChildStand stand;
  } cases[] = {
      {"probing", [](auto&) {}, "probing", su::ChildStand::probing},
      {"handed over", [](auto&) {}, "handoff_pending", su::ChildStand::handoff_pending},
      {"stabilizing", [](auto&) {}, "stabilizing", su::ChildStand::stabilizing},
      {"committed", [](auto&) {}, "activation_complete", su::ChildStand::committed},
      {"rolled back", [](auto&) {}, "rolled_back", su::ChildStand::unbound},
      {"staged, nobody bound yet",
       [](auto& j) {
         // Clears all three binding fields, as a journal that was only staged has them.
         j.child_pid.reset();
         j.child_process_identity.reset();
         j.nonce.reset();
       },
       "staged", su::ChildStand::unbound},
      {"another pid", [](auto& j) { j.child_pid = *j.child_pid + 1; }, "handoff_pending", su::ChildStand::unbound},
      {"another start", [](auto& j) { j.child_process_identity->process_start_time_nanos += 1; }, "handoff_pending",
       su::ChildStand::unbound},
      {"another nonce", [](auto& j) { j.nonce = std::string(64, 'f'); }, "handoff_pending", su::ChildStand::unbound},
      {"another operation", [](auto& j) { j.operation_id = "op-8"; }, "handoff_pending", su::ChildStand::unbound},
  };
  // With no journal at all, the child is unbound.
  EXPECT_EQ(su::upgrade_child_stand(io(), child_), su::ChildStand::unbound);  // no journal
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sr::SelfUpdateJournal journal = bound(c.state);
    // Each change moves exactly one field off this process's binding. Any single difference is
    // enough to unbind.
    c.change(journal);
    r_.write_journal(journal);
    EXPECT_EQ(su::upgrade_child_stand(io(), child_), c.stand);
  }
  // An unparseable journal also yields `unbound` rather than an error.
  selfupdate_test::put_text(r_.root + "/self-update-journal.json", "{");
  EXPECT_EQ(su::upgrade_child_stand(io(), child_), su::ChildStand::unbound);
}

TEST_F(UpgradeChild, ItStabilizesCommitsAndFinalizesItsOwnHandOff) {
  r_.write_journal(bound("handoff_pending"));
  auto stabilized = su::upgrade_child_stabilize(io(), child_);
  ASSERT_TRUE(stabilized) << stabilized.error().display();
  EXPECT_EQ(on_disk().state, "stabilizing");
  // The write carries the manual clock's seconds, replacing the bound journal's 1'700'000'000.
  EXPECT_EQ(on_disk().updated_at, 1'700'000'500u);

  // Advanced so that the commit's timestamp, 1'700'000'502, differs from the stabilizing write's.
  manual_.advance(std::chrono::seconds{2});
  auto committed = su::upgrade_child_commit(io(), child_);
  ASSERT_TRUE(committed && *committed);
  sr::SelfUpdateJournal expected = bound("activation_complete");
  expected.updated_at = 1'700'000'502;
  EXPECT_EQ(on_disk(), expected);
  // The returned journal is the same one that was written.
  EXPECT_EQ(**committed, expected);
  // The commit is the child's claim on the "handoff" gate, so a parent's
  // "terminate" claim now loses to it while the child lives.
  EXPECT_NE(r_.text("self-update-gate.op-7.handoff.json").find(R"("winner":"commit")"), std::string::npos);

  // Another 3 seconds, so the finalization is stamped 1'700'000'505.
  manual_.advance(std::chrono::seconds{3});
  auto finalized = su::upgrade_child_finalize(io(), child_);
  ASSERT_TRUE(finalized && *finalized);
  // The finalized journal is the committed one without its binding, matching the unbound
  // `r_.journal`.
  sr::SelfUpdateJournal settled = r_.journal("activation_complete");
  settled.updated_at = 1'700'000'505;
  EXPECT_EQ(on_disk(), settled);
  EXPECT_NE(r_.text("self-update-gate.op-7.finalize.json").find(R"("winner":"finalize")"), std::string::npos);
  // Nothing binds the child any more: it stands nowhere, and does nothing twice.
  EXPECT_EQ(su::upgrade_child_stand(io(), child_), su::ChildStand::unbound);
  // A second commit gets an empty optional and not an error, and the journal stays as finalized.
  EXPECT_FALSE(su::upgrade_child_commit(io(), child_).value());
  EXPECT_EQ(on_disk(), settled);
}

TEST_F(UpgradeChild, WhatTheJournalOrTheGatesDoNotAllowIsNeverWritten) {
  const std::string blocked = "self-update blocked: upgrade child is not bound by a hand-off in progress";
  // `commits` and `finalizes` say whether each call writes. A step that does not write must leave
  // the journal exactly as it was.
  const struct {
    const char* what;
    std::string state;
    std::function<void(UpgradeChild&)> arrange;
    std::string stabilize;  // "written" or the refusal
    bool commits;
    bool finalizes;
  } cases[] = {
      {"still probing", "probing", [](UpgradeChild&) {}, blocked, false, false},
      {"rolled back meanwhile", "rolled_back", [](UpgradeChild&) {}, blocked, false, false},
      {"stabilizing already", "stabilizing", [](UpgradeChild&) {}, blocked, true, false},
      {"the parent ended the hand-off first", "stabilizing",
       [](UpgradeChild& t) { t.claim_elsewhere(sr::GateKind::handoff, "terminate"); }, blocked, false, false},
      {"committed, another finalizer holds the gate", "activation_complete",
       [](UpgradeChild& t) { t.claim_elsewhere(sr::GateKind::finalize, "finalize"); }, blocked, false, false},
      {"committed", "activation_complete", [](UpgradeChild&) {}, blocked, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)sr::operation_sidecars_remove(selfupdate_test::posix(), r_.layout, "op-7");
    const sr::SelfUpdateJournal journal = bound(c.state);
    // Each of the three calls starts from the same rewritten journal, so one call's write cannot
    // change what the next one sees.
    r_.write_journal(journal);
    c.arrange(*this);
    auto stabilized = su::upgrade_child_stabilize(io(), child_);
    EXPECT_EQ(stabilized ? "written" : stabilized.error().display(), c.stabilize);
    EXPECT_EQ(on_disk(), journal);
    r_.write_journal(journal);
    auto finalized = su::upgrade_child_finalize(io(), child_);
    // Finalization refuses by returning false, not an error. Only an `activation_complete` journal
    // with a free finalize gate returns true.
    ASSERT_TRUE(finalized);
    EXPECT_EQ(*finalized, c.finalizes);
    if (!c.finalizes) {
      EXPECT_EQ(on_disk(), journal);
    }
    r_.write_journal(journal);
    auto committed = su::upgrade_child_commit(io(), child_);
    ASSERT_TRUE(committed);
    // A commit that is refused returns an empty optional. Only an already stabilizing journal
    // whose handoff gate no one else holds commits.
    EXPECT_EQ(committed->has_value(), c.commits);
    if (!c.commits) {
      EXPECT_EQ(on_disk(), journal);
    }
  }
}

}  // namespace
