// The start-up recovery over a data root with real generations: each
// settled journal state (a finalized commit among them, which is restarted,
// never served as it stands), no journal, an unreadable journal with and
// without usable recovery metadata, and the owner lock given up on request.
// The states of a hand-off in flight and the supervision of a commit have
// tests of their own (handoff_recovery_test.cpp,
// post_commit_supervision_test.cpp).
#include "selfupdate_handoff/self_update_recovery.hpp"

#include <gtest/gtest.h>

#include "selfupdate_handoff/recovery_test_support.hpp"

namespace {

using namespace recovery_test;
using records_test::kNonce;

// Each test gets a fresh data root. `run_` is built from `r_`, so `r_` must stay declared first.
// `control_` is a reference into `run_.control`, so assigning `{}` to it clears the run's recorded
// events and journals.
class Recovery : public ::testing::Test {
 protected:
  // Runs the recovery with the run's context, parts and owner lock. `release` defaults to `keep`,
  // so the lock stays held unless a test asks for `release`.
  std::expected<su::RecoveryOutcome, launcher_core::protocol::CoreError> recover(
      su::LockRelease release = su::LockRelease::keep) {
    return su::self_update_recover(run_.context(), run_.parts(), run_.lock, release);
  }
  // These helpers read the journal and the pointer as raw text. Cases compare these bytes before
  // and after a recovery to prove that nothing was rewritten.
  [[nodiscard]] std::string journal_text() const { return r_.text(std::string(sr::kJournalFile)); }
  [[nodiscard]] std::string pointer_text() const { return r_.text(std::string(sr::kPointerFile)); }

  RecoveryRoot r_;
  RecoveryRun run_{r_};
  // Reset through this alias between cases, so the events and journals checked in a case are only
  // that case's own.
  RecordingControl& control_ = run_.control;
};

TEST_F(Recovery, EachJournalStateIsSettledAsItsStateSays) {
  sr::SelfUpdateJournal finalized = r_.journal("activation_complete");
  // A restarted generation is left to hold the data root.
  run_.policy.supervise_inline = false;
  // The spawned generation takes `kChild`'s identity, which is why the rebound journal in the
  // finalized case carries pid 5151.
  run_.processes.spawned_identity = selfupdate_test::kChild;
  // `outcome` is the rendered result of `shown`. `sidecars_stay` says whether the operation's gate
  // and supervision files survive. An empty `events` list marks a case in which recovery writes
  // nothing.
  const struct {
    const char* what;
    sr::SelfUpdateJournal journal;
    sr::GenerationSlot active;  // the pointer's, with the source as last known good
    std::string outcome;
    std::vector<std::string> events;  // the journal and pointer are not written without one
    bool sidecars_stay;
  } cases[] = {
      {"staged", r_.journal("staged"), r_.target_slot(), "ServeSource 1.0.0",
       rolled_back_events("staged operation never reached probe"), false},
      {"rollback_pending, bound", r_.bound_journal("rollback_pending"), r_.target_slot(), "ServeSource 1.0.0",
       rolled_back_events("resume interrupted rollback"), false},
      // What a rollback stopped before its last step left goes.
      {"rolled_back", r_.journal("rolled_back"), r_.source_slot(), "ServeSource 1.0.0", {}, false},
      {"idle", r_.journal("idle"), r_.target_slot(), "ServeActive 2.0.0", {}, true},
      // Its generation may no longer start: it is restarted, bound and
      // watched, and only a generation that serves keeps the data root.
      {"activation_complete, finalized, the pointer on its target",
       finalized,
       r_.target_slot(),
       "WinnerHolds 5151",
       {"journal activation_complete <none>"},
       true},
  };
  // Every case rewrites the journal, the pointer (with the source as fallback) and the sidecars.
  // Leftovers from the previous case therefore cannot decide this one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control_ = {};
    r_.write_journal(c.journal);
    r_.write_pointer(c.active, r_.source_slot());
    r_.write_sidecars();
    const std::string journal_before = journal_text();
    const std::string pointer_before = pointer_text();

    EXPECT_EQ(shown(recover(), r_.root), c.outcome);
    EXPECT_EQ(control_.events, c.events);
    // The finalized commit is restarted rather than served. What must change is the binding to the
    // new process, and nothing else.
    if (c.journal.state == "activation_complete") {
      // Bound to the restarted generation, the state kept; the pointer and
      // the operation's records as they were.
      sr::SelfUpdateJournal rebound = control_.journals.back();
      // The file on disk must be exactly the last journal that the control recorded, serialized.
      EXPECT_EQ(journal_text(), sr::self_update_journal_write_json(rebound));
      EXPECT_EQ(rebound.child_pid, 5151u);
      // Stripping the binding fields and restoring the old timestamp must give back the input
      // journal. So the binding is the only change the restart makes to the journal.
      rebound.child_pid.reset();
      rebound.child_process_identity.reset();
      rebound.nonce.reset();
      rebound.updated_at = c.journal.updated_at;
      EXPECT_EQ(rebound, c.journal);
      EXPECT_EQ(pointer_text(), pointer_before);
      EXPECT_EQ(fs::exists(r_.root + "/self-update-gate.op-7.handoff.json"), c.sidecars_stay);
      EXPECT_EQ(fs::exists(r_.root + "/self-update-supervision.op-7.json"), c.sidecars_stay);
      // Recovery gave the owner lock up to the restarted generation. It is taken again here so the
      // next case starts with the lock held, as `recover` expects. The `*` assumes the acquisition
      // succeeds.
      EXPECT_TRUE(run_.lock_free());
      run_.lock = *launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), r_.root);
      continue;
    }
    // The `rolled_back` and `idle` cases. Neither file is touched, and only `idle` keeps the
    // sidecars.
    if (c.events.empty()) {
      EXPECT_EQ(journal_text(), journal_before);
      EXPECT_EQ(pointer_text(), pointer_before);
      EXPECT_EQ(fs::exists(r_.root + "/self-update-gate.op-7.handoff.json"), c.sidecars_stay);
      EXPECT_EQ(fs::exists(r_.root + "/self-update-supervision.op-7.json"), c.sidecars_stay);
      continue;
    }
    // The `staged` and `rollback_pending` cases end rolled back. `updated_at` is the clock's
    // 1700000500, and the failure reason is taken from what the control recorded.
    sr::SelfUpdateJournal done = c.journal;
    done.state = "rolled_back";
    done.updated_at = 1700000500;
    done.failure_reason = control_.journals.back().failure_reason;
    EXPECT_EQ(journal_text(), sr::self_update_journal_write_json(done));
    // After the rollback the pointer names the source slot both as active and as known good.
    EXPECT_EQ(pointer_text(), sr::generation_pointer_write_json({1, r_.source_slot(), r_.source_slot()}));
    EXPECT_FALSE(fs::exists(r_.root + "/self-update-gate.op-7.handoff.json"));
    EXPECT_FALSE(fs::exists(r_.root + "/self-update-supervision.op-7.json"));
  }
}

// No journal is written in any step. The run is first made with no pointer, then with the target
// active, then with the target's image altered.
TEST_F(Recovery, WithoutAJournalThePointersActiveGenerationServes) {
  EXPECT_EQ(shown(recover(), r_.root),
            "invalid argument for 'apply_self_update': no installed generation pointer; installer repair is required");
  r_.write_pointer(r_.target_slot(), r_.source_slot());
  EXPECT_EQ(shown(recover(), r_.root), "ServeActive 2.0.0");
  // Changing one byte of the active generation's file is enough to fail its verification.
  generation_test::write_file(r_.target + "/tamctl.AppImage", "changed");
  EXPECT_EQ(shown(recover(), r_.root),
            "invalid argument for 'apply_self_update': active generation fails verification; installer repair is "
            "required");
  // None of the three runs left a journal, sidecar or evidence file in the root.
  EXPECT_EQ(r_.names(), (std::vector<std::string>{"current-generation.json", "installs", "owner.lock"}));
}

// The source is damaged before recovery runs. The rollback still happens and its events are
// recorded, and only then is the source's failed verification returned.
TEST_F(Recovery, ASourceThatFailsVerificationIsReportedAfterTheRollback) {
  generation_test::write_file(r_.source + "/tamctl.AppImage", "changed");
  const std::string refusal =
      "invalid argument for 'apply_self_update': retained source generation fails verification; installer repair is "
      "required";
  r_.write_pointer(r_.target_slot(), r_.source_slot());
  r_.write_journal(r_.journal("staged"));
  EXPECT_EQ(shown(recover(), r_.root), refusal);
  EXPECT_EQ(control_.events, rolled_back_events("staged operation never reached probe"));
  // Second run: the journal is already rolled back, so no events are produced and the journal is
  // not rewritten. The same refusal is simply repeated.
  control_ = {};
  const std::string journal_before = journal_text();
  EXPECT_EQ(shown(recover(), r_.root), refusal);
  EXPECT_EQ(control_.events, std::vector<std::string>{});
  EXPECT_EQ(journal_text(), journal_before);
}

TEST_F(Recovery, AnUnreadableJournalIsRebuiltFromTheMetadataOnlyWhenEverythingAgrees) {
  // A truncated JSON document that can never parse.
  const std::string corrupt = "{\"schema_version\":1,\"operation_id\":\"op-7\",\"state\":";
  sr::SelfUpdateJournal unknown_word = r_.journal();
  // A capitalized state word is not one the code knows. The table shows such a journal is handled
  // like the unparseable one: the evidence is kept and the journal is rebuilt.
  unknown_word.state = "Staged";
  sr::RecoveryMetadata elsewhere = r_.metadata();
  // Names a pointer under `installs` instead of the pointer in the root.
  elsewhere.active_pointer_path = r_.root + "/installs/current-generation.json";
  const std::string other = sr::launcher_generation_dir(r_.layout, "other");
  // A second valid generation. It passes verification but is not the one the metadata names.
  const std::string other_identity = generation_test::make_generation(other, {{"tamctl.AppImage", "other"}}, "1.0.0");
  const sr::GenerationSlot other_slot{other, other_identity};
  // The directory is never created, so this fallback fails verification with "missing".
  const sr::GenerationSlot missing_slot{r_.root + "/installs/launcher-generations/missing", r_.source_identity};
  sr::RecoveryMetadata damaged_source = r_.metadata();
  // The metadata now expects `other`'s identity for the source. The real source carries
  // `source_identity`, which yields the mismatch message below.
  damaged_source.source_build_identity = other_identity;

  const std::string served = "ServeSource 1.0.0";
  const struct {
    const char* what;
    std::string journal;
    std::optional<sr::RecoveryMetadata> metadata;
    std::string metadata_text;                     // written instead when not empty
    std::optional<sr::GenerationSlot> known_good;  // the pointer's, the target active
    std::string outcome;
  } cases[] = {
      {"no metadata", corrupt, std::nullopt, "", r_.source_slot(),
       "RepairRequired self-update journal is corrupt and no usable recovery metadata exists; installer repair is "
       "required"},
      {"malformed metadata", corrupt, std::nullopt, "{\"schema\":1", r_.source_slot(),
       "RepairRequired self-update journal is corrupt and no usable recovery metadata exists; installer repair is "
       "required"},
      {"metadata of another pointer", corrupt, elsewhere, "", r_.source_slot(),
       "RepairRequired recovery metadata names a different pointer; installer repair is required"},
      {"a fallback that is another generation", corrupt, r_.metadata(), "", other_slot,
       "RepairRequired pointer fallback and recovery metadata disagree; installer repair is required"},
      {"a fallback that fails verification", corrupt, r_.metadata(), "", missing_slot,
       "RepairRequired fallback generation fails verification: invalid argument for 'apply_self_update': installed "
       "generation is missing at D/installs/launcher-generations/missing; installer repair is required"},
      {"no pointer and a source that fails verification", corrupt, damaged_source, "", std::nullopt,
       "RepairRequired recovery metadata source fails verification: verification mismatch for 'generation receipt "
       "build identity' in 'self-update': expected " +
           other_identity + ", found " + r_.source_identity + "; installer repair is required"},
      {"everything agrees", corrupt, r_.metadata(), "", r_.source_slot(), served},
      {"no pointer", corrupt, r_.metadata(), "", std::nullopt, served},
      {"a state word of no build", sr::self_update_journal_write_json(unknown_word), r_.metadata(), "",
       r_.source_slot(), served},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Everything but `installs` is cleared, including the previous case's evidence files, metadata
    // and `owner.lock`. That is why `owner.lock` is absent from the listing checked at the end.
    for (const auto& name : r_.names()) {
      if (name != "installs") fs::remove(r_.root + "/" + name);
    }
    control_ = {};
    selfupdate_test::put_text(r_.root + "/self-update-journal.json", c.journal);
    if (c.metadata) r_.write_metadata(*c.metadata);
    if (!c.metadata_text.empty()) selfupdate_test::put_text(r_.root + "/self-update-recovery.json", c.metadata_text);
    // The pointer keeps the target active. Only the known-good slot varies, and the pointer is
    // absent when `known_good` is empty.
    if (c.known_good) r_.write_pointer(r_.target_slot(), *c.known_good);
    r_.write_sidecars();
    const std::string pointer_before = c.known_good ? pointer_text() : "";

    EXPECT_EQ(shown(recover(), r_.root), c.outcome);
    // The evidence is kept whatever follows, named by the clock's seconds.
    EXPECT_EQ(r_.text("self-update-journal.json.corrupt.1700000500"), c.journal);
    // Every refusal leaves the journal, the pointer and the control exactly as they were.
    if (c.outcome != served) {
      EXPECT_EQ(journal_text(), c.journal);
      EXPECT_EQ(c.known_good ? pointer_text() : "", pointer_before);
      EXPECT_EQ(control_.events, std::vector<std::string>{});
      continue;
    }
    // The rebuilt journal is the operation's own journal marked `rolled_back`. It takes this
    // process as its parent, the clock's seconds and a fixed failure reason.
    sr::SelfUpdateJournal rebuilt = r_.journal("rolled_back");
    rebuilt.parent_pid = platform::ProcessProbe::self_pid();
    rebuilt.updated_at = 1700000500;
    rebuilt.failure_reason = "corrupt journal; rollback from recovery metadata";
    EXPECT_EQ(journal_text(), sr::self_update_journal_write_json(rebuilt));
    EXPECT_EQ(pointer_text(), sr::generation_pointer_write_json({1, r_.source_slot(), r_.source_slot()}));
    EXPECT_EQ(control_.events, rolled_back_events("corrupt journal; rollback from recovery metadata"));
    // The sidecars are gone, while the metadata and the evidence file remain next to the new
    // journal.
    EXPECT_EQ(r_.names(),
              (std::vector<std::string>{"current-generation.json", "installs", "self-update-journal.json",
                                        "self-update-journal.json.corrupt.1700000500", "self-update-recovery.json"}));
  }
}

// The lock is checked three ways: kept on success, kept on error even when release is asked for,
// and given up on success when asked for.
TEST_F(Recovery, TheLockIsGivenUpBeforeAnOutcomeOnlyWhenAsked) {
  r_.write_pointer(r_.target_slot(), r_.source_slot());
  EXPECT_EQ(shown(recover(su::LockRelease::keep), r_.root), "ServeActive 2.0.0");
  EXPECT_FALSE(run_.lock_free());

  // An error leaves the lock held.
  r_.write_journal(r_.journal("idle"));
  fs::remove(r_.root + "/current-generation.json");
  EXPECT_EQ(shown(recover(su::LockRelease::release), r_.root),
            "invalid argument for 'apply_self_update': no installed generation pointer; installer repair is required");
  EXPECT_FALSE(run_.lock_free());

  r_.write_pointer(r_.target_slot(), r_.source_slot());
  r_.write_journal(r_.journal("rolled_back"));
  EXPECT_EQ(shown(recover(su::LockRelease::release), r_.root), "ServeSource 1.0.0");
  EXPECT_TRUE(run_.lock_free());

  // An empty lock has no handle, so the release itself fails. That failure is returned instead of
  // the outcome.
  run_.lock = {};
  EXPECT_EQ(shown(recover(su::LockRelease::release), r_.root), "io error: owner lock release failed: no lock handle");
}

}  // namespace
