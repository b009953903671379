// The reclaim of what self-updates leave: which launcher generations the
// records and the running processes still need, which records belong to
// settled operations, staging that no apply uses, links never followed,
// and what an unreadable record keeps.
#include "selfupdate_handoff/self_update_reclaim.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/clock.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_records/pending_release_floor.hpp"
#include "support/real_services.hpp"
#include "support/spawned_child.hpp"

namespace {

using namespace recovery_test;

// r_ supplies the temporary tree, layout, root and journal writer, and the manual clock keeps
// reclaim's notion of time fixed.
class Reclaim : public ::testing::Test {
 protected:
  // A placed generation holding `note`: its directory is named by its
  // build identity, as a placement names it; its path.
  std::string placed(const std::string& note) {
    // The generation is built under another name and then renamed to the folder its identity
    // gives, as a placement would do.
    const std::string staged = r_.tmp / ("made-" + note);
    const std::string identity = generation_test::make_generation(staged, {{"tamctl.AppImage", note}}, "2.0.0");
    const std::string path = sr::launcher_generation_dir(r_.layout, identity);
    fs::rename(staged, path);
    return path;
  }
  [[nodiscard]] static std::string name_of(const std::string& path) { return fs::path(path).filename(); }
  [[nodiscard]] std::vector<std::string> generations() const {
    return selfupdate_test::entries(sr::launcher_generations_dir(r_.layout));
  }
  // The pointer write takes the known-good slot first and the active one second; both identities
  // are placeholders.
  void pointer(const std::string& active, const std::string& known_good) const {
    ASSERT_TRUE(sr::generation_pointer_write(selfupdate_test::posix(), r_.layout, {known_good, std::string(64, 'b')},
                                             sr::GenerationSlot{active, std::string(64, 'a')}));
  }
  // The journal of op-7 in `state` between `source` and `target`.
  [[nodiscard]] sr::SelfUpdateJournal journal(const std::string& state, const std::string& source,
                                              const std::string& target) const {
    // Starts from the fixture's journal in the given state and points it at the two generations.
    sr::SelfUpdateJournal j = r_.journal(state);
    j.source_generation_path = source;
    j.target_generation_path = target;
    return j;
  }
  // Runs reclaim with the given file system, so that faults can be injected, and with the
  // fixture's clock.
  su::SelfUpdateReclaimReport reclaim(const std::vector<std::string>& running = {},
                                      platform::FileSystem& files = selfupdate_test::posix()) {
    return su::reclaim_self_update(tamctl_test::real_services_with({.files = &files, .clock = &clock_}), r_.layout,
                                   running);
  }

  RecoveryRoot r_;
  platform::ManualClock clock_;
};

// Generations named by the pointer, the journal or a running process stay; the rest goes, and so
// do all staging entries and the records of settled operations.
TEST_F(Reclaim, KeepsWhatRecordsAndRunningProcessesNameAndRemovesTheRest) {
  const std::string active = placed("active");
  const std::string known_good = placed("known-good");
  const std::string source = placed("journal-source");
  const std::string target = placed("journal-target");
  const std::string running = placed("running");
  const std::string unnamed = placed("unnamed");
  const std::string linked = placed("linked");
  pointer(active, known_good);
  // The staged journal belongs to op-7, so its source and target are kept and its records stay.
  r_.write_journal(journal("staged", source, target));
  // A link named like a generation is neither followed nor removed; the
  // generation it names goes.
  const std::string link_name(64, 'c');
  // The link sits inside the generations folder under a generation-like name and points at the
  // linked generation, which nothing else names.
  fs::create_directory_symlink(linked, sr::launcher_generation_dir(r_.layout, link_name));

  const std::string staging = sr::self_update_staging_dir(r_.layout);
  // Leftover staging takes three forms: an unpacked .d folder, a partial .tmp file, and a link
  // planted to a folder outside.
  fs::create_directories(staging + "/" + std::string(64, 'd') + ".d/bin");
  selfupdate_test::put_text(staging + "/" + std::string(64, 'd') + ".d/bin/x", "x");
  selfupdate_test::put_text(staging + "/" + std::string(64, 'e') + ".tmp", "partial");
  const std::string outside = r_.tmp / "outside";
  fs::create_directories(outside);
  selfupdate_test::put_text(outside + "/kept", "kept");
  // Removing the planted link must leave outside/kept untouched.
  fs::create_directory_symlink(outside, staging + "/planted");

  // Settled op-6's records go, op-7's (the journal's) and every lock stay.
  const std::vector<std::string> settled{"self-update-floor.op-6.json", "self-update-gate.op-6.finalize.json",
                                         "self-update-gate.op-6.handoff.json", "self-update-gate.op-6.restart.json",
                                         "self-update-supervision.op-6.json"};
  for (const auto& name : settled) selfupdate_test::put_text(r_.root + "/" + name, "{}");
  // Lock files, op-7's records, a corrupt journal copy and unrelated files all stay.
  for (const char* name : {"self-update-gate.op-6.handoff.json.lock", "self-update-gate.op-7.handoff.json",
                           "self-update-gate.op-7.handoff.json.lock", "self-update-supervision.op-7.json",
                           "self-update-floor.op-7.json", "self-update-journal.json.corrupt.1", "settings.json"}) {
    selfupdate_test::put_text(r_.root + "/" + std::string(name), "{}");
  }
  const auto root_before = r_.names();

  // The running folder is named with a trailing "/", and the other path lies outside the
  // generations folder and matches nothing.
  const auto report = reclaim({running + "/", r_.tmp / "elsewhere"});
  std::vector<std::string> removed{"launcher-generations/" + name_of(linked),
                                   "launcher-generations/" + name_of(unnamed)};
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(report.generations, removed);
  EXPECT_EQ(report.staging, (std::vector<std::string>{"staging/selfupdate/" + std::string(64, 'd') + ".d",
                                                      "staging/selfupdate/" + std::string(64, 'e') + ".tmp",
                                                      "staging/selfupdate/planted"}));
  EXPECT_EQ(report.records, settled);
  EXPECT_EQ(report.failures, std::vector<std::string>{});

  // "source" and "target" already exist in the generations folder, as this expected list shows,
  // and they stay too.
  std::vector<std::string> kept{name_of(active),  name_of(known_good), name_of(source), name_of(target),
                                name_of(running), link_name,           "source",        "target"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(generations(), kept);
  EXPECT_EQ(selfupdate_test::entries(staging), std::vector<std::string>{});
  EXPECT_EQ(tamctl_test::read_text(outside + "/kept"), "kept");
  std::vector<std::string> root_after = root_before;
  std::erase_if(root_after, [&](const std::string& name) { return std::ranges::count(settled, name) > 0; });
  // The root loses only the settled op-6 records.
  EXPECT_EQ(r_.names(), root_after);

  // Nothing is left to reclaim.
  EXPECT_EQ(reclaim({running}), su::SelfUpdateReclaimReport{});
}

// The target stays while the journal is in flight or committed, or while a bound child that is
// still running may need it after a rollback.
TEST_F(Reclaim, AJournalKeepsItsGenerationsWhileInFlightOrWhileItsChildMayRun) {
  // The child is waited for, so its pid names a process that has ended.
  auto ended = tamctl_test::SpawnedChild::start({"true"});
  const std::uint32_t gone = ended.pid();
  ASSERT_EQ(ended.wait(), 0);
  const struct {
    const char* what;
    std::string state;
    std::optional<std::uint64_t> child;  // the bound child's pid
    bool target_kept;
  } cases[] = {
      {"staged", "staged", std::nullopt, true},
      {"probing", "probing", platform::ProcessProbe::self_pid(), true},
      {"committed", "activation_complete", std::nullopt, true},
      {"rolling back", "rollback_pending", std::nullopt, true},
      {"rolled back", "rolled_back", std::nullopt, false},
      {"rolled back, its child ended", "rolled_back", gone, false},
      {"rolled back, its child running", "rolled_back", platform::ProcessProbe::self_pid(), true},
      {"idle", "idle", std::nullopt, false},
  };
  // The source is both pointer slots, so it is kept in every case.
  const std::string source = placed("source");
  pointer(source, source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = placed("target");
    sr::SelfUpdateJournal j = journal(c.state, source, target);
    // A bound child needs its pid, its process identity and the journal's nonce.
    if (c.child) {
      j.child_pid = *c.child;
      j.child_process_identity = selfupdate_test::kChild;
      j.nonce = records_test::kNonce;
    }
    r_.write_journal(j);
    (void)reclaim();
    EXPECT_EQ(fs::exists(target), c.target_kept);
    EXPECT_TRUE(fs::exists(source));
    // The target is removed after each case, so the next case starts with a fresh one.
    fs::remove_all(target);
  }
}

// Unreadable or missing records keep the generations that depend on them, while staging and
// settled records are still reclaimed where allowed.
TEST_F(Reclaim, WhatCannotBeReadKeepsWhatDependsOnIt) {
  const std::string unnamed = placed("unnamed");
  const std::string active = placed("active");
  selfupdate_test::put_text(r_.root + "/self-update-gate.op-6.handoff.json", "{}");
  fs::create_directories(sr::self_update_staging_dir(r_.layout) + "/left.d");

  // An unreadable journal: no evidence copy is made, and only staging goes.
  pointer(active, active);
  // The journal cannot be parsed, so no generation and no record is removed.
  selfupdate_test::put_text(r_.root + "/self-update-journal.json", "{");
  const auto names = r_.names();
  auto report = reclaim();
  EXPECT_EQ(report.staging, std::vector<std::string>{"staging/selfupdate/left.d"});
  EXPECT_EQ(report.generations, std::vector<std::string>{});
  EXPECT_EQ(report.records, std::vector<std::string>{});
  // The root's names are unchanged, so no evidence copy was made and the op-6 gate record stays.
  EXPECT_EQ(r_.names(), names);

  // No pointer: every generation stays; the records of settled operations
  // go all the same.
  fs::remove(r_.root + "/self-update-journal.json");
  fs::remove(r_.root + "/current-generation.json");
  // With no journal and no pointer left, every generation is kept, but the settled op-6 gate
  // record is removed.
  report = reclaim();
  EXPECT_EQ(report.generations, std::vector<std::string>{});
  EXPECT_EQ(report.records, std::vector<std::string>{"self-update-gate.op-6.handoff.json"});
  EXPECT_TRUE(fs::exists(unnamed));
}

// Only "not found" says that a generation a record or a running process
// names is not there: any other failure to look at one keeps every
// generation for that pass.
TEST_F(Reclaim, AGenerationToKeepThatCannotBeLookedAtKeepsEveryGeneration) {
  // Only ENOENT lets the removal go ahead; every other errno on the running generation keeps all
  // of them and reports a failure.
  const struct {
    const char* what;
    const char* op;  // on the running generation
    int code;
    bool removed;  // the generations, the running one too
  } cases[] = {
      {"not found", "open directory", ENOENT, true},      {"out of descriptors", "open directory", EMFILE, false},
      {"out of memory", "open directory", ENOMEM, false}, {"an I/O error", "open directory", EIO, false},
      {"no access", "open directory", EACCES, false},     {"its identity unreadable", "stat", EIO, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string active = placed(std::string("active ") + c.what);
    const std::string running = placed(std::string("running ") + c.what);
    const std::string unnamed = placed(std::string("unnamed ") + c.what);
    pointer(active, active);
    // Named with a trailing "/", as a process's folder may be: the fault
    // meets the look at what it names, not the removal of the generation.
    const std::string named = running + "/";
    // The wrapper fails one operation on one exact path and passes the rest to posix.
    platform::FaultFileSystem faults(selfupdate_test::posix());
    // Faults are keyed by the operation name, a space, and the path as reclaim sees it.
    faults.fail_always(std::string(c.op) + " " + named, c.code);

    const auto report = reclaim({named}, faults);
    std::vector<std::string> removed;
    if (c.removed) removed = {"launcher-generations/" + name_of(running), "launcher-generations/" + name_of(unnamed)};
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(report.generations, removed);
    EXPECT_EQ(report.failures,
              c.removed ? std::vector<std::string>{} : std::vector<std::string>{named + ": " + std::strerror(c.code)});
    EXPECT_EQ(fs::exists(running), !c.removed);
    EXPECT_EQ(fs::exists(unnamed), !c.removed);
    EXPECT_TRUE(fs::exists(active));
    // All three generations are cleared, so the next case starts from an empty folder.
    for (const auto& generation : {active, running, unnamed}) fs::remove_all(generation);
  }
}

TEST(ReclaimNames, PerOperationRecordsAndWhereAProcessRuns) {
  // A record's owner is whatever lies between the prefix and a known kind suffix, dots included;
  // locks, temp files, unknown kinds, an empty id, the journal and the recovery record have none.
  const std::map<std::string, std::optional<std::string>> owners{
      {"self-update-gate.op-7.handoff.json", "op-7"},
      {"self-update-gate.op.7.finalize.json", "op.7"},
      {"self-update-gate.op-7.restart.json", "op-7"},
      {"self-update-supervision.op-7.json", "op-7"},
      {"self-update-floor.op-7.json", "op-7"},
      {"self-update-gate.op-7.handoff.json.lock", std::nullopt},
      {"self-update-gate.op-7.handoff.json.tmp.12-0", std::nullopt},
      {"self-update-gate.op-7.other.json", std::nullopt},
      {"self-update-gate..json", std::nullopt},
      {"self-update-journal.json", std::nullopt},
      {"self-update-recovery.json", std::nullopt},
  };
  for (const auto& [name, owner] : owners) {
    SCOPED_TRACE(name);
    const auto found = launcher_core::selfupdate_handoff::operation_record_owner(name);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, owner);
  }

  // Generation dirs come from the program's folder and from these two environment variables.
  const std::map<std::string, std::string> env{{"TAMSEL_GENERATION_DIR", "/g/located"},
                                               {"APPIMAGE", "/g/mounted/tamctl.AppImage"}};
  const auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  // Candidates come in order: the program's folder, TAMSEL_GENERATION_DIR as it is, and the folder
  // holding APPIMAGE.
  EXPECT_EQ(launcher_core::selfupdate_handoff::running_launcher_generation_candidates("/g/running/tamctl", lookup),
            (std::vector<std::string>{"/g/running", "/g/located", "/g/mounted"}));
}

}  // namespace
