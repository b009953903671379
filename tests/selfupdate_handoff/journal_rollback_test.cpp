// The rollback: what it writes, in which order, and what a failure at each
// of its steps leaves behind.
#include "selfupdate_handoff/journal_rollback.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"

namespace {

using namespace recovery_test;
using records_test::kNonce;

// A clock whose Unix seconds are read from a list, one reading a call.
class ListedClock final : public su::HandoffClock {
 public:
  // The readings are consumed from the front, one for each call to unix_seconds.
  explicit ListedClock(std::deque<std::uint64_t> readings) : readings_(std::move(readings)) {}
  std::uint64_t unix_seconds() const override {
    // The last reading is never removed, so every later call repeats it. With {1700000100,
    // 1700000101}, the calls return 100, 101, 101 and so on (seconds past 1700000000); a list of
    // one gives the same time for every call.
    const std::uint64_t now = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return now;
  }
  // Monotonic time stays at zero and sleep returns at once, so nothing the rollback does under
  // this clock ever waits.
  std::chrono::nanoseconds monotonic_now() const override { return {}; }
  void sleep(std::chrono::nanoseconds) override {}

 private:
  // Mutable because unix_seconds is const but still has to pop the readings it has used.
  mutable std::deque<std::uint64_t> readings_;
};

class Rollback : public ::testing::Test {
 protected:
  RecoveryRoot r_;
  RecordingControl control_;
};

TEST_F(Rollback, WritesTheReasonThenThePointerThenTheEndAndRemovesTheSidecars) {
  // The binding is made partial on purpose: the child stays but the nonce is removed.
  sr::SelfUpdateJournal partial = r_.bound_journal("probing");
  partial.nonce.reset();
  sr::SelfUpdateJournal upper_nonce = r_.bound_journal("activation_complete");
  // Sixty-four upper-case characters, so the nonce is the right length but has a case that no
  // write accepts.
  upper_nonce.nonce = std::string(64, 'A');
  sr::SelfUpdateJournal long_boot = r_.bound_journal("staged");
  // A boot identity of 257 characters, which is longer than any write accepts.
  long_boot.child_process_identity->boot_identity = std::string(257, 'b');
  const struct {
    const char* what;
    sr::SelfUpdateJournal journal;
    std::string reason;
    bool binding_dropped = false;
  } cases[] = {
      {"a staged journal without a child", r_.journal("staged"), "staged operation never reached probe"},
      {"a probing journal keeps its child", r_.bound_journal("probing"), "probe child unreachable"},
      {"a rolled back journal is rolled back again", r_.journal("rolled_back"), "again"},
      {"an empty reason is an empty text", r_.journal("staged"), ""},
      // Written by hand: no nonce binds no process.
      {"a partial binding is dropped", partial, "probing journal without a bound child", true},
      // Complete, but with values no write accepts.
      {"an upper-case nonce is dropped", upper_nonce, "committed winner lost; crash-loop recovery", true},
      {"an over-long boot identity is dropped", long_boot, "staged operation never reached probe", true},
  };
  // Each case rebuilds the same root: its journal carrying an earlier reason, a pointer over the
  // target slot and the sidecars.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh control for each case, so the events it records come from this rollback only.
    RecordingControl control;
    sr::SelfUpdateJournal given = c.journal;
    // The earlier reason shows that the rollback replaces it with the case's reason, even when
    // that reason is empty.
    given.failure_reason = "an earlier reason";
    // The write is unchecked so that journals with bindings no write accepts can still be put on
    // disk.
    r_.write_journal_unchecked(given);
    r_.write_pointer(r_.target_slot(), r_.source_slot());
    r_.write_sidecars();
    // Two readings: the rollback_pending write takes 1700000100 and the rolled_back write takes
    // 1700000101.
    ListedClock clock({1700000100, 1700000101});

    auto rolled = su::self_update_rollback(selfupdate_test::posix(), r_.layout, given, c.reason, clock, control);
    ASSERT_TRUE(rolled) << rolled.error().display();

    sr::SelfUpdateJournal pending = given;
    pending.state = "rollback_pending";
    pending.updated_at = 1700000100;
    pending.failure_reason = c.reason;
    // For the dropped cases the rollback clears the pid, the process identity and the nonce
    // together; every other case keeps its binding unchanged.
    if (c.binding_dropped) {
      pending.child_pid.reset();
      pending.child_process_identity.reset();
      pending.nonce.reset();
    }
    // The finished journal differs from the pending one only in its state and its time.
    sr::SelfUpdateJournal done = pending;
    done.state = "rolled_back";
    done.updated_at = 1700000101;
    EXPECT_EQ(*rolled, done);
    EXPECT_EQ(control.journals, (std::vector<sr::SelfUpdateJournal>{pending, done}));
    // The order the test requires is the pending journal, then the pointer turned to the source
    // slot, then the finished journal, then rollback_finished last.
    EXPECT_EQ(control.events, (std::vector<std::string>{"journal rollback_pending " + c.reason, "pointer source source",
                                                        "journal rolled_back " + c.reason, "rollback_finished"}));
    EXPECT_EQ(r_.text(std::string(sr::kJournalFile)), sr::self_update_journal_write_json(done));
    EXPECT_EQ(r_.text(std::string(sr::kPointerFile)),
              sr::generation_pointer_write_json({1, r_.source_slot(), r_.source_slot()}));
    // The sidecars are gone, and only the pointer, the installs and the journal remain.
    EXPECT_EQ(r_.names(),
              (std::vector<std::string>{"current-generation.json", "installs", "self-update-journal.json"}));
  }
}

TEST_F(Rollback, BothWritesWithinOneSecondCarryTheSameTime) {
  r_.write_journal(r_.journal());
  // A single reading is repeated, so both journal writes carry the same second.
  ListedClock clock({1700000100});
  auto rolled = su::self_update_rollback(selfupdate_test::posix(), r_.layout, r_.journal(), "x", clock, control_);
  ASSERT_TRUE(rolled);
  ASSERT_EQ(control_.journals.size(), 2u);
  EXPECT_EQ(control_.journals[0].updated_at, 1700000100u);
  EXPECT_EQ(control_.journals[1].updated_at, 1700000100u);
}

TEST_F(Rollback, AFailureEndsItWhereItHappened) {
  const std::string journal_before = sr::self_update_journal_write_json(r_.journal());
  const std::string pointer_before = sr::generation_pointer_write_json({1, r_.target_slot(), r_.source_slot()});
  sr::SelfUpdateJournal pending = r_.journal();
  pending.state = "rollback_pending";
  pending.updated_at = 1700000100;
  pending.failure_reason = "why";
  const std::string pending_text = sr::self_update_journal_write_json(pending);
  sr::SelfUpdateJournal done = pending;
  done.state = "rolled_back";
  // done keeps pending's updated_at, because the clock in this test repeats its one reading.
  const std::string done_text = sr::self_update_journal_write_json(done);
  const std::string pointer_after = sr::generation_pointer_write_json({1, r_.source_slot(), r_.source_slot()});

  sr::SelfUpdateJournal no_source = r_.journal();
  // An empty source path makes the journal fail validation before anything is written, so all
  // files stay as they were and no event is recorded.
  no_source.source_generation_path.clear();
  const struct {
    const char* what;
    sr::SelfUpdateJournal journal;
    std::string failing;  // the operations that fail, by the start of their name (the root as D)
    std::string error;
    std::string journal_after;
    std::string pointer_after;
    bool sidecars_left;
    std::vector<std::string> events;
  } cases[] = {
      {"a journal that does not validate",
       no_source,
       "",
       "invalid argument for 'apply_self_update': self-update journal source_generation_path must not be empty",
       journal_before,
       pointer_before,
       true,
       {}},
      {"the first journal write",
       r_.journal(),
       "create D/self-update-journal.tmp.",
       "io error: record stage create failed at D/self-update-journal.tmp.*: Input/output error",
       journal_before,
       pointer_before,
       true,
       {}},
      {"the pointer write",
       r_.journal(),
       "create D/current-generation.tmp.",
       "io error: record stage create failed at D/current-generation.tmp.*: Input/output error",
       pending_text,
       pointer_before,
       true,
       {"journal rollback_pending why"}},
      {"a sidecar removal",
       r_.journal(),
       "remove D/self-update-gate.op-7.restart.json",
       "io error: operation sidecar remove failed at D/self-update-gate.op-7.restart.json: Input/output error",
       done_text,
       pointer_after,
       false,
       {"journal rollback_pending why", "pointer source source", "journal rolled_back why"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The journal is removed first, so a case always starts from a fresh journal rather than one a
    // previous failing case left behind.
    fs::remove_all(r_.root + "/" + std::string(sr::kJournalFile));
    r_.write_journal(r_.journal());
    r_.write_pointer(r_.target_slot(), r_.source_slot());
    r_.write_sidecars();
    // Operations are passed through to the POSIX file system unless their description starts with
    // a prefix given to fail_always.
    platform::FaultFileSystem faulty(platform::posix_file_system());
    if (!c.failing.empty()) {
      std::string prefix = c.failing;
      // Only the "D" is replaced by the root, so "D/x" becomes root + "/x".
      prefix.replace(prefix.find("D/"), 1, r_.root);
      faulty.fail_always(prefix);
    }
    RecordingControl control;
    ListedClock clock({1700000100});
    auto rolled = su::self_update_rollback(faulty, r_.layout, c.journal, "why", clock, control);
    ASSERT_FALSE(rolled);
    // with_d writes the root back as D, which lets the expected errors be independent of the
    // temporary path.
    std::string error = tamctl_test::with_d(rolled.error().display(), r_.root);
    // The stage file's random name.
    if (auto at = error.find(".tmp."); at != std::string::npos) error.replace(at + 5, 32, "*");
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(r_.text(std::string(sr::kJournalFile)), c.journal_after);
    EXPECT_EQ(r_.text(std::string(sr::kPointerFile)), c.pointer_after);
    // Every removal is tried: only the one that failed is left.
    const bool gate_left = fs::exists(r_.root + "/self-update-gate.op-7.handoff.json");
    EXPECT_EQ(gate_left, c.sidecars_left);
    EXPECT_EQ(fs::exists(r_.root + "/self-update-supervision.op-7.json"), c.sidecars_left);
    // In every case the events stop at the step that failed, and none of them reaches
    // rollback_finished.
    EXPECT_EQ(control.events, c.events);
  }
}

}  // namespace
