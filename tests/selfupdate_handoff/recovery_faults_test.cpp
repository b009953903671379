// The start-up recovery's rollbacks with the machine stopped at every file
// operation and the power lost: each record is afterwards wholly what it
// was or wholly what the recovery wrote, never torn, and the next start
// still recovers to the source generation.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/testing/fault_file_system.hpp"
#include "platform/testing/fixed_environment.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_handoff/self_update_recovery.hpp"
#include "support/real_services.hpp"

namespace {

using namespace recovery_test;
using FaultKind = platform::FaultFileSystem::FaultKind;

// The text every record may hold after a crash; "" is "not there".
using Allowed = std::map<std::string, std::set<std::string>>;

// Each test gets a fresh RecoveryRoot: a source and a target generation under "installs", which
// the walk never deletes, plus whatever records the test's prepare step writes.
class RecoveryFaults : public ::testing::Test {
 protected:
  // Runs one start-up recovery of r_'s root through `fs`, with time fixed at `now` Unix seconds,
  // no inherited environment variables, real process operations, an inert control and a fresh
  // OwnerLock that the recovery is told to keep.
  std::expected<su::RecoveryOutcome, launcher_core::protocol::CoreError> recover(platform::FileSystem& fs,
                                                                                 std::int64_t now) {
    // One manual clock drives both the hand-off clock and the services, so a rollback here stamps
    // `now`; written() assumes 1'700'000'500, the time passed at both recoveries inside the walk.
    platform::ManualClock manual{std::chrono::system_clock::time_point{std::chrono::seconds{now}}};
    su::StartedHandoffClock clock(manual);
    const platform::FixedEnvironment nothing_inherited;
    const platform::Services services =
        tamctl_test::real_services_with({.files = &fs, .clock = &manual, .environment = &nothing_inherited});
    su::OwnerProcessOps processes(services);
    su::InertControl control;
    launcher_core::owner_state::OwnerLock lock;
    return su::self_update_recover({su::HandoffPolicy{}, r_.layout}, {services, processes, clock, control}, lock,
                                   su::LockRelease::keep);
  }

  // The recovery once cleanly, then once for every operation it made, with
  // a crash there; after each, every file of the root is one that
  // `allowed` admits, and a second start serves the source with the
  // operation rolled back.
  void walk(const std::function<void()>& prepare, const Allowed& allowed) {
    // Deletes every entry of the root except "installs", then rewrites the test's records, so each
    // crash run starts from the same files.
    auto reset = [&] {
      for (const auto& name : r_.names()) {
        if (name != "installs") fs::remove(r_.root + "/" + name);
      }
      prepare();
    };
    reset();
    std::vector<std::string> ops;
    {
      platform::FaultFileSystem clean(platform::posix_file_system());
      // The clean run must serve the source, and its recorded operations list the steps at which
      // the crashes are placed.
      ASSERT_EQ(shown(recover(clean, 1'700'000'500), r_.root), "ServeSource 1.0.0");
      ops = clean.operations();
    }
    // Guards against a walk that crashes at only a handful of points and so proves little.
    ASSERT_GT(ops.size(), 10u);
    // Crash points are counted from 1: arm({n, ...}) stops at the nth operation, which ops[n - 1]
    // names in the trace.
    for (std::size_t n = 1; n <= ops.size(); ++n) {
      SCOPED_TRACE("crash at " + ops[n - 1]);
      reset();
      {
        platform::FaultFileSystem faulty(platform::posix_file_system());
        faulty.arm({n, FaultKind::crash, EIO});
        (void)recover(faulty, 1'700'000'500);
        // The files left after the power loss are what the checks below judge.
        ASSERT_TRUE(faulty.simulate_power_loss());
      }
      for (const auto& name : r_.names()) {
        if (name == "installs") continue;
        // Corrupt copies have a suffix after "self-update-journal.json.corrupt.", so any such name
        // is judged by the single rule keyed by that prefix.
        const auto rule = allowed.find(name.starts_with("self-update-journal.json.corrupt.")
                                           ? std::string("self-update-journal.json.corrupt.")
                                           : name);
        ASSERT_NE(rule, allowed.end()) << "a stray file " << name;
        // A torn file would hold text outside its set, for example half of a journal.
        EXPECT_TRUE(rule->second.contains(r_.text(name))) << name << " is torn: " << r_.text(name);
      }
      for (const auto& [name, texts] : allowed) {
        // Files whose set lacks "" must still exist. The prefix key ends in "." and is no real
        // name, so it is skipped even though its set {corrupt} lacks "".
        if (!texts.contains("") && !name.ends_with(".")) {
          EXPECT_TRUE(fs::exists(r_.root + "/" + name)) << name;
        }
      }

      // A second start, one second later, must finish the rollback from whatever the crash left
      // and serve the source again.
      EXPECT_EQ(shown(recover(platform::posix_file_system(), 1'700'000'501), r_.root), "ServeSource 1.0.0");
      auto journal = sr::journal_read(platform::posix_file_system(), r_.layout, 0);
      // Both the read and the presence of a journal must succeed.
      ASSERT_TRUE(journal && *journal);
      EXPECT_EQ((*journal)->state, "rolled_back");
      EXPECT_EQ(r_.text(std::string(sr::kPointerFile)),
                sr::generation_pointer_write_json({1, r_.source_slot(), r_.source_slot()}));
      for (const auto& name : r_.names()) EXPECT_FALSE(name.starts_with("self-update-gate.")) << name;
      EXPECT_FALSE(fs::exists(r_.root + "/self-update-supervision.op-7.json"));
    }
  }

  // The journal as the rollback writes it, from `journal`.
  static std::string written(sr::SelfUpdateJournal journal, const std::string& state, const std::string& reason) {
    // Sets the fields a rollback changes, stamped with the walk's time, so the result equals a
    // completed write byte for byte.
    journal.state = state;
    journal.updated_at = 1'700'000'500;
    journal.failure_reason = reason;
    return sr::self_update_journal_write_json(journal);
  }

  // After any crash, the gates and the supervision export are either still "{}" or gone, and the
  // pointer is either as prepared (target active) or rolled back (source in both places).
  Allowed sidecars_and_pointer() const {
    Allowed allowed;
    for (const char* kind : {"handoff", "restart", "finalize"}) {
      allowed[std::string("self-update-gate.op-7.") + kind + ".json"] = {"{}", ""};
    }
    allowed["self-update-supervision.op-7.json"] = {"{}", ""};
    allowed[std::string(sr::kPointerFile)] = {
        sr::generation_pointer_write_json({1, r_.target_slot(), r_.source_slot()}),
        sr::generation_pointer_write_json({1, r_.source_slot(), r_.source_slot()})};
    return allowed;
  }

  RecoveryRoot r_;
};

TEST_F(RecoveryFaults, AStagedOperationIsRolledBackThroughAnyCrash) {
  // The staged journal's bytes are allowed as well, because a crash before the first journal write
  // leaves it unchanged.
  const sr::SelfUpdateJournal staged = r_.journal("staged");
  const std::string reason = "staged operation never reached probe";
  Allowed allowed = sidecars_and_pointer();
  // The three allowed journal texts, in the order the rollback reaches them.
  allowed[std::string(sr::kJournalFile)] = {sr::self_update_journal_write_json(staged),
                                            written(staged, "rollback_pending", reason),
                                            written(staged, "rolled_back", reason)};
  walk(
      [&] {
        r_.write_journal(staged);
        r_.write_pointer(r_.target_slot(), r_.source_slot());
        r_.write_sidecars();
      },
      allowed);
}

// The truncated JSON cannot be parsed, so the recovery must rebuild the journal from the recovery
// metadata before it rolls back.
TEST_F(RecoveryFaults, ACorruptJournalIsRebuiltAndRolledBackThroughAnyCrash) {
  const std::string corrupt = "{\"schema_version\":1,\"state\":\"stag";
  sr::SelfUpdateJournal rebuilt = r_.journal();
  // The recovery runs in this process, so the rebuilt journal names this process's pid as the
  // parent.
  rebuilt.parent_pid = platform::ProcessProbe::self_pid();
  const std::string reason = "corrupt journal; rollback from recovery metadata";
  Allowed allowed = sidecars_and_pointer();
  allowed[std::string(sr::kJournalFile)] = {corrupt, written(rebuilt, "rollback_pending", reason),
                                            written(rebuilt, "rolled_back", reason)};
  // A preserved corrupt copy must keep exactly the corrupt text.
  allowed["self-update-journal.json.corrupt."] = {corrupt};
  // The recovery only reads the metadata, so its file must stay exactly as written.
  allowed[std::string(sr::kRecoveryFile)] = {sr::recovery_metadata_write_json(r_.metadata())};
  walk(
      [&] {
        selfupdate_test::put_text(r_.root + "/" + std::string(sr::kJournalFile), corrupt);
        r_.write_metadata(r_.metadata());
        r_.write_pointer(r_.target_slot(), r_.source_slot());
        r_.write_sidecars();
      },
      allowed);
}

}  // namespace
