// The winner's finalization tried again: a full disk under any of its
// writes (its gate, its journal, the floor) leaves a step for the next
// attempt, which finds its own gate and finishes once the disk is freed; a
// write that landed though it was reported failed counts as done; another
// process's finalization ends the tries.
#include "selfupdate_handoff/winner_finalize.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/clock.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"
#include "selfupdate_records/pending_release_floor.hpp"
#include "support/real_services.hpp"
#include "support/spawned_child.hpp"

namespace {

using namespace recovery_test;
using records_test::kNonce;

// Every test starts from a committed journal bound to this process, plus a pending floor note for
// op-7. All file access goes through `fault_`, so writes can be failed by path prefix.
class WinnerFinalizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto identity = platform::system_process_probe().capture(platform::ProcessProbe::self_pid());
    ASSERT_TRUE(identity);
    child_ = su::UpgradeChild{{kNonce, r_.target_identity, "op-7", 4000, false},
                              r_.layout,
                              r_.target,
                              "2.0.0",
                              r_.target_identity,
                              platform::ProcessProbe::self_pid(),
                              *identity};
    sr::SelfUpdateJournal committed = r_.journal("activation_complete");
    committed.child_pid = child_.pid;
    committed.child_process_identity = child_.identity;
    committed.nonce = kNonce;
    r_.write_journal(committed);
    bound_ = committed;
    // The note asks for floor 9 on "live". That is the value `floor()` must show once finalization
    // has finished.
    ASSERT_TRUE(sr::pending_release_floor_write(selfupdate_test::posix(), r_.layout, {1, "op-7", "live", 9}));
  }
  [[nodiscard]] sr::SelfUpdateJournal on_disk() const {
    return sr::journal_read(selfupdate_test::posix(), r_.layout, 0).value().value_or(sr::SelfUpdateJournal{});
  }
  [[nodiscard]] std::uint64_t floor() const {
    auto floors = sr::launcher_release_floors_read(selfupdate_test::posix(), r_.layout);
    // 0 when there is no floors file or it cannot be read.
    return floors ? sr::launcher_release_floor(*floors, "live") : 0;
  }

  RecoveryRoot r_;
  platform::FaultFileSystem fault_{selfupdate_test::posix()};
  platform::ManualClock clock_;
  // `io_` routes files through `fault_`, so `fault_` must be declared before it. The finalizer
  // only sees the injected faults because of this.
  platform::Services io_ = tamctl_test::real_services_with({.files = &fault_, .clock = &clock_});
  su::UpgradeChild child_;
  sr::SelfUpdateJournal bound_;
};

TEST_F(WinnerFinalizeTest, AFullDiskLeavesTheStepForTheNextAttempt) {
  const struct {
    const char* what;
    std::string full;             // the writes that find the disk full
    std::string journal_between;  // the journal while the disk is full
    std::uint64_t floor_between;
  } cases[] = {
      {"every write", "write " + r_.root + "/", "bound", 0},
      {"the gate's", "write " + r_.root + "/self-update-gate.op-7.finalize.json.tmp.", "bound", 0},
      {"the journal's", "write " + r_.root + "/self-update-journal.tmp.", "bound", 0},
      {"the floor's", "write " + r_.root + "/launcher-release-floors.tmp.", "unbound", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rerunning `SetUp` rewrites the bound journal and the floor note. The next two lines clear
    // the gates and floors file that the previous case finished with.
    SetUp();
    (void)sr::operation_sidecars_remove(selfupdate_test::posix(), r_.layout, "op-7");
    std::filesystem::remove(r_.root + "/launcher-release-floors.json");
    su::WinnerFinalize finalize(io_, child_);

    // Every write under a matching prefix fails with ENOSPC. The "every write" prefix is the root
    // itself.
    fault_.fail_always(c.full, ENOSPC);
    EXPECT_EQ(finalize.attempt(), su::FinalizeStand::pending);
    // A second try on the still-full disk must not advance either.
    EXPECT_EQ(finalize.attempt(), su::FinalizeStand::pending);
    // In the floor's case the journal is already unbound. Its write came first, so the next
    // attempt owes only the floor.
    EXPECT_EQ(on_disk().child_pid ? "bound" : "unbound", c.journal_between);
    EXPECT_EQ(floor(), c.floor_between);

    fault_.reset();
    EXPECT_EQ(finalize.attempt(), su::FinalizeStand::finalized);
    sr::SelfUpdateJournal finalized = bound_;
    finalized.child_pid.reset();
    finalized.child_process_identity.reset();
    finalized.nonce.reset();
    // The timestamp is copied from disk, since only the binding fields are being checked.
    finalized.updated_at = on_disk().updated_at;
    EXPECT_EQ(on_disk(), finalized);
    EXPECT_EQ(floor(), 9u);
    // Settled: nothing more is tried.
    const auto operations = fault_.operation_count();
    // Once finalized, an attempt makes no file operation at all.
    EXPECT_EQ(finalize.attempt(), su::FinalizeStand::finalized);
    EXPECT_EQ(fault_.operation_count(), operations);
  }
}

TEST_F(WinnerFinalizeTest, AJournalWriteReportedFailedThatLandedIsDone) {
  su::WinnerFinalize finalize(io_, child_);
  // The journal rename itself lands, but the directory fsync that follows fails. The attempt is
  // therefore reported pending even though the journal is already unbound.
  fault_.before("rename " + r_.root + "/self-update-journal.tmp.",
                [&] { fault_.fail_always("fsync dir " + r_.root, EIO); });
  EXPECT_EQ(finalize.attempt(), su::FinalizeStand::pending);
  EXPECT_FALSE(on_disk().child_pid);
  fault_.reset();
  // The next attempt accepts the journal as done and goes on to write the floor.
  EXPECT_EQ(finalize.attempt(), su::FinalizeStand::finalized);
  EXPECT_EQ(floor(), 9u);
}

TEST_F(WinnerFinalizeTest, AnotherProcessesFinalizationEndsTheTries) {
  // A child of the test stands for the other live process that claimed
  // the gate.
  auto claimant = tamctl_test::SpawnedChild::start({"sleep", "60"});
  // The claim is built from the child's binding and then restamped to the `sleep` process, so it
  // is another live process's finalization.
  auto claim = sr::commit_gate_new("finalize", "op-7", child_.pid, child_.identity, kNonce);
  const auto other = platform::system_process_probe().capture(claimant.pid());
  ASSERT_TRUE(other);
  claim.stamp_claimant(claimant.pid(), *other);
  ASSERT_TRUE(sr::commit_gate_publish(selfupdate_test::posix(),
                                      sr::commit_gate_path(r_.layout, "op-7", sr::GateKind::finalize), claim)
                  .value());
  su::WinnerFinalize finalize(io_, child_);
  EXPECT_EQ(finalize.attempt(), su::FinalizeStand::lost);
  // Lost stays lost: neither the journal nor the floor is ever written.
  EXPECT_EQ(finalize.attempt(), su::FinalizeStand::lost);
  EXPECT_EQ(on_disk(), bound_);
  EXPECT_EQ(floor(), 0u);
}

TEST_F(WinnerFinalizeTest, WithoutAFloorNoteTheJournalAloneFinalizes) {
  // With no floor note, finalization only unbinds the journal, and no floors file is ever created.
  std::filesystem::remove(r_.root + "/" + sr::pending_release_floor_file_name("op-7"));
  su::WinnerFinalize finalize(io_, child_);
  EXPECT_EQ(finalize.attempt(), su::FinalizeStand::finalized);
  EXPECT_FALSE(on_disk().child_pid);
  EXPECT_FALSE(std::filesystem::exists(r_.root + "/launcher-release-floors.json"));
}

}  // namespace
