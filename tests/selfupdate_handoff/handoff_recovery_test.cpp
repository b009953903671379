// The start-up recovery of a hand-off in flight, over a data root with real
// generations and a made-up process table: a "probing" journal whose parent
// died, and the "handoff_pending" and "stabilizing" windows with their
// proof, their expiry and the journal watched when its time lies ahead.
// Nothing is ever signalled without the gate, the identity and a confirmed
// nonce.
#include <gtest/gtest.h>

#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_handoff/self_update_recovery.hpp"

namespace {

using namespace recovery_test;
using records_test::kNonce;

// The lock file beside the op-7 gate. Its presence after recovery shows that a gate was claimed.
const std::string kHandoffGateLock = "self-update-gate.op-7.handoff.json.lock";

class HandoffRecovery : public ::testing::Test {
 protected:
  // The lock is kept after recovery, so each call runs under the run's own lock.
  std::expected<su::RecoveryOutcome, launcher_core::protocol::CoreError> recover() {
    return su::self_update_recover(run_->context(), run_->parts(), run_->lock, su::LockRelease::keep);
  }
  // A fresh run whose clock reads `unix_start`, the journal written with
  // the pointer on the target.
  void start(const sr::SelfUpdateJournal& journal, std::uint64_t unix_start) {
    // Everything except the installed generations is removed, so no journal, pointer, gate or
    // sidecar from an earlier case survives.
    for (const auto& name : r_.names()) {
      if (name != "installs") fs::remove_all(r_.root + "/" + name);
    }
    // A new run brings a fresh clock, control and process table set to `unix_start`, so no events,
    // calls or sleeps carry over.
    run_.emplace(r_, unix_start);
    // The write is unchecked, so cases can hold journals that a checked write would refuse, such
    // as an uppercase nonce.
    r_.write_journal_unchecked(journal);
    r_.write_pointer(r_.target_slot(), r_.source_slot());
  }
  [[nodiscard]] std::string journal_text() const { return r_.text(std::string(sr::kJournalFile)); }

  RecoveryRoot r_;
  std::optional<RecoveryRun> run_;
};

TEST_F(HandoffRecovery, AProbingJournalIsRolledBackAndItsChildSignalledOnlyWithAConfirmedClaim) {
  sr::SelfUpdateJournal no_nonce = r_.bound_journal("probing");
  no_nonce.nonce.reset();
  sr::SelfUpdateJournal upper_nonce = r_.bound_journal("probing");
  upper_nonce.nonce = std::string(64, 'A');
  // In every case the result is ServeSource and the pointer is moved back to the source. A journal
  // without a complete binding claims no gate. A bound child is signalled only when the control
  // confirms a claim under the bound nonce.
  const struct {
    const char* what;
    sr::SelfUpdateJournal journal;
    std::optional<su::ChildClaim> claim;  // what the control confirms
    std::string reason;
    std::vector<std::string> calls;
    bool gate_claimed;
  } cases[] = {
      // Without a complete bound child no gate is claimed at all.
      {"no child bound", r_.journal("probing"), std::nullopt, "probing journal without a bound child", {}, false},
      {"no nonce bound", no_nonce, std::nullopt, "probing journal without a bound child", {}, false},
      {"a nonce no write accepts", upper_nonce, std::nullopt, "probing journal without a bound child", {}, false},
      // Every control of the program answers none: the live child is left
      // to itself.
      {"a live child, nothing confirmed",
       r_.bound_journal("probing"),
       std::nullopt,
       "probe child unproven after parent loss; no signal sent",
       {},
       true},
      {"a claim under another nonce",
       r_.bound_journal("probing"),
       su::ChildClaim{std::string(64, 'e')},
       "probe child unproven after parent loss; no signal sent",
       {},
       true},
      {"a claim under the bound nonce",
       r_.bound_journal("probing"),
       su::ChildClaim{kNonce},
       "probe child unreachable after parent loss",
       {"terminate 4242 by-pid same-nonce"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.journal, 1'700'000'030);
    // The claim is what the control reports for the child; none means nothing was confirmed.
    run_->control.claim = c.claim;
    r_.write_sidecars();

    EXPECT_EQ(shown(recover(), r_.root), "ServeSource 1.0.0");
    EXPECT_EQ(run_->control.events, rolled_back_events(c.reason));
    EXPECT_EQ(run_->processes.calls, c.calls);
    // The lock file remains only where a gate was claimed. The gate file itself is gone in every
    // case, as the next check shows.
    EXPECT_EQ(fs::exists(r_.root + "/" + kHandoffGateLock), c.gate_claimed);
    EXPECT_FALSE(fs::exists(r_.root + "/self-update-gate.op-7.handoff.json"));
    // The pointer is rewritten with the source as both the active and the other slot.
    EXPECT_EQ(r_.text(std::string(sr::kPointerFile)),
              sr::generation_pointer_write_json({1, r_.source_slot(), r_.source_slot()}));
  }
}

TEST_F(HandoffRecovery, AProbingJournalStaysWhenTheGateCannotBeClaimed) {
  start(r_.bound_journal("probing"), 1'700'000'030);
  // A gate that is no file cannot be read back.
  fs::create_directory(r_.root + "/self-update-gate.op-7.handoff.json");
  const std::string before = journal_text();
  EXPECT_EQ(shown(recover(), r_.root),
            "io error: commit gate re-read failed at D/self-update-gate.op-7.handoff.json: Is a directory");
  // The failed claim leaves the journal byte-for-byte as it was, and no event is recorded.
  EXPECT_EQ(journal_text(), before);
  EXPECT_EQ(run_->control.events, std::vector<std::string>{});
}

// The window runs from the journal's updated_at. handoff_pending is still open at 44 s and expired
// at 45 s, so it closes at exactly 45 s. stabilizing is still open at 50 s and expired at 61 s.
TEST_F(HandoffRecovery, AHandOffIsGivenItsWindowFromTheJournalsTime) {
  const std::string open = "WindowOpen handoff supervision window for 'op-7' still open";
  const std::string expired = "handoff supervision window expired; no termination authority, no signal sent";
  const struct {
    const char* what;
    sr::SelfUpdateJournal journal;
    std::uint64_t seconds_after;  // the journal was written this long ago
    bool child_alive;
    std::string outcome;
    std::string reason;  // the rollback's, when there is one
  } cases[] = {
      {"handoff_pending, 10 s", r_.bound_journal("handoff_pending"), 10, true, open, ""},
      {"handoff_pending, 44 s", r_.bound_journal("handoff_pending"), 44, true, open, ""},
      {"handoff_pending, 45 s", r_.bound_journal("handoff_pending"), 45, true, "ServeSource 1.0.0", expired},
      {"handoff_pending, 46 s", r_.bound_journal("handoff_pending"), 46, true, "ServeSource 1.0.0", expired},
      {"stabilizing, 50 s", r_.bound_journal("stabilizing"), 50, true, open, ""},
      {"stabilizing, 61 s", r_.bound_journal("stabilizing"), 61, true, "ServeSource 1.0.0", expired},
      // A child that is gone needs no window.
      {"handoff_pending, 10 s, the child gone", r_.bound_journal("handoff_pending"), 10, false, "ServeSource 1.0.0",
       expired},
      {"handoff_pending, 46 s, no child bound", r_.journal("handoff_pending"), 46, false, "ServeSource 1.0.0",
       "handoff journal without a bound child"},
      {"handoff_pending, 46 s, a binding no write accepts",
       [&] {
         sr::SelfUpdateJournal j = r_.bound_journal("handoff_pending");
         // A boot identity of 257 characters is longer than any the writer accepts, so this
         // binding does not count as bound.
         j.child_process_identity->boot_identity = std::string(257, 'b');
         return j;
       }(),
       46, true, "ServeSource 1.0.0", "handoff journal without a bound child"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The run's clock starts this many seconds after the journal's updated_at.
    start(c.journal, c.journal.updated_at + c.seconds_after);
    // With no identities, the fake table reports the bound child gone.
    if (!c.child_alive) run_->processes.identities.clear();
    const std::string before = journal_text();

    EXPECT_EQ(shown(recover(), r_.root), c.outcome);
    EXPECT_EQ(run_->processes.calls, std::vector<std::string>{});
    // No sleep happens: each case is decided from the journal's time alone, and nothing is
    // watched.
    EXPECT_EQ(run_->clock.sleeps, 0);
    // Where no rollback takes place, the journal must remain exactly as it was written.
    if (c.reason.empty()) {
      EXPECT_EQ(journal_text(), before);
      EXPECT_EQ(run_->control.events, std::vector<std::string>{});
    } else {
      EXPECT_EQ(run_->control.events, rolled_back_events(c.reason));
    }
  }
}

// A journal stamped later than the clock cannot be timed from its stamp, so recovery polls it
// instead.
TEST_F(HandoffRecovery, AJournalAheadOfTheClockIsWatchedForProgress) {
  const sr::SelfUpdateJournal ahead = r_.bound_journal("handoff_pending");
  // Written 20 s ahead of this clock: it is watched for at most its
  // window, then the second look finds it unchanged and ends it.
  start(ahead, ahead.updated_at - 20);
  EXPECT_EQ(shown(recover(), r_.root), "ServeSource 1.0.0");
  EXPECT_EQ(run_->control.events,
            rolled_back_events("handoff supervision window expired; no termination authority, no signal sent"));
  // The watch lasted the whole 45 s handoff_pending window on the run's clock before recovery gave
  // up.
  EXPECT_EQ(run_->clock.now, std::chrono::seconds{45});

  // A child that moves the journal on contends.
  start(ahead, ahead.updated_at - 20);
  // The journal changes only on the third sleep. The 300 ms on the clock afterwards means each
  // sleep lasts 100 ms.
  run_->clock.on_sleep = [&] {
    if (run_->clock.sleeps != 3) return;
    sr::SelfUpdateJournal moved = ahead;
    moved.state = "stabilizing";
    r_.write_journal(moved);
  };
  // Seeing the journal move on counts as progress, so there is no rollback and no control event.
  EXPECT_EQ(shown(recover(), r_.root), "WindowOpen handoff progress observed for 'op-7'; winner contends");
  EXPECT_EQ(run_->clock.now, std::chrono::milliseconds{300});
  EXPECT_EQ(run_->control.events, std::vector<std::string>{});

  // One that ends stops the watch.
  start(ahead, ahead.updated_at - 20);
  // The child is gone after the first sleep, so the watch ends after a single 100 ms poll.
  run_->clock.on_sleep = [&] { run_->processes.identities.clear(); };
  EXPECT_EQ(shown(recover(), r_.root), "ServeSource 1.0.0");
  EXPECT_EQ(run_->clock.now, std::chrono::milliseconds{100});
}

// When the journal binds the running process itself, recovery leaves everything untouched in every
// state, even 3600 s past every window.
TEST_F(HandoffRecovery, ABoundWinnerNeverRollsItselfBack) {
  const auto self = platform::system_process_probe().capture(platform::ProcessProbe::self_pid());
  ASSERT_TRUE(self);
  for (const char* state : {"probing", "handoff_pending", "stabilizing", "activation_complete"}) {
    SCOPED_TRACE(state);
    sr::SelfUpdateJournal own = r_.bound_journal(state);
    own.child_pid = platform::ProcessProbe::self_pid();
    own.child_process_identity = *self;
    // Long past every window.
    start(own, own.updated_at + 3600);
    // The fake table reports the bound pid alive with the same identity as this process.
    run_->processes.identities[platform::ProcessProbe::self_pid()] = *self;
    const std::string before = journal_text();

    EXPECT_EQ(shown(recover(), r_.root),
              "WindowOpen self-update 'op-7' binds this owner; a bound winner never rolls itself back");
    EXPECT_EQ(journal_text(), before);
    EXPECT_EQ(run_->processes.calls, std::vector<std::string>{});
    EXPECT_EQ(run_->control.events, std::vector<std::string>{});
    // No gate file of any kind is created, not even a temporary one.
    for (const auto& name : r_.names()) EXPECT_FALSE(name.starts_with("self-update-gate.")) << name;
  }
}

TEST_F(HandoffRecovery, ASettledProofServesTheTargetOnlyWhenTheDiskAgrees) {
  sr::SelfUpdateJournal committed = r_.bound_journal("activation_complete");
  // The target is served only when the proof is settled, the re-read journal shows the commit and
  // the pointer names the target. Otherwise the result is an open window, Stranded, or an error
  // when the journal has vanished.
  const struct {
    const char* what;
    std::optional<sr::SelfUpdateJournal> reread;  // none: the journal is gone once the proof is seen
    sr::GenerationSlot active;
    std::string proof_state;
    std::string outcome;
  } cases[] = {
      {"committed, the pointer on the target", committed, r_.target_slot(), "activation_complete", "ServeTarget 2.0.0"},
      {"a proof still stabilizing", committed, r_.target_slot(), "stabilizing",
       "WindowOpen handoff supervision window for 'op-7' still open"},
      {"not committed on disk", r_.bound_journal("stabilizing"), r_.target_slot(), "activation_complete",
       "Stranded activation proof valid but the journal shows no commit"},
      {"the pointer on the source", committed, r_.source_slot(), "activation_complete",
       "Stranded activation proof valid but active names a different generation"},
      {"the journal gone", std::nullopt, r_.target_slot(), "activation_complete",
       "invalid argument for 'apply_self_update': activation proof valid but the journal is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a stabilizing journal. The proof callback then rewrites or deletes it,
    // so the outcome depends on the journal recovery reads after it sees the proof.
    start(r_.bound_journal("stabilizing"), 1'700'000'010);
    r_.write_pointer(c.active, r_.source_slot());
    run_->control.epoch = "epoch-9";
    run_->control.proof = [&](const sr::ExpectedActivation& expected) {
      // The expected activation carries the operation id, the nonce, the target's identity, the
      // epoch reported by the control and the bound pid 4242.
      EXPECT_EQ(expected, (sr::ExpectedActivation{"op-7", kNonce, r_.target_identity, "epoch-9", 4242}));
      if (c.reread) {
        r_.write_journal(*c.reread);
      } else {
        fs::remove(r_.root + "/self-update-journal.json");
      }
      return proof_for(expected, c.proof_state);
    };
    EXPECT_EQ(shown(recover(), r_.root), c.outcome);
    // A proof of any kind prevents a rollback, so no control event is recorded in any case.
    EXPECT_EQ(run_->control.events, std::vector<std::string>{});
  }
}

}  // namespace
