// Every write of the self-update store walked through the fault-injecting
// file layer: each operation failed once, and the machine stopped at each
// operation with the power lost. Afterwards every record is wholly what it
// was or wholly what was written, never torn, and a failed write leaves no
// stage file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_records/commit_gate_store.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "support/record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace selfupdate_test;
using namespace launcher_core::selfupdate_records;
using FaultKind = platform::FaultFileSystem::FaultKind;
using records_test::kDigestA;
using records_test::kDigestB;
using tamctl_test::read_text;
using tamctl_test::TempDir;

// Every file of the folder with its content.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = read_text(e.path());
  return files;
}

using Files = std::map<std::string, std::string>;

struct Walk {
  // The root's files before the write.
  Files before;
  // Runs the write through the given layer; true when it succeeded.
  std::function<bool(platform::FileSystem&)> write;
  // Every state the root may be in afterwards: before, after, and any
  // whole state in between.
  std::vector<Files> allowed;
};

// The write once cleanly (which must end in the last allowed state, and
// keep it through a power loss right after), then once per operation with
// a failure and once with a crash and power loss.
void walk_every_fault(const std::string& root, const Walk& walk) {
  auto reset = [&] {
    fs::remove_all(root);
    fs::create_directory(root);
    for (const auto& [name, text] : walk.before) put_text(root + "/" + name, text);
  };
  reset();
  std::vector<std::string> ops;
  {
    platform::FaultFileSystem clean(platform::posix_file_system());
    ASSERT_TRUE(walk.write(clean));
    ops = clean.operations();
    ASSERT_EQ(files_of(root), walk.allowed.back());
    // What a write reported done survives the power going at once.
    ASSERT_TRUE(clean.simulate_power_loss());
    ASSERT_EQ(files_of(root), walk.allowed.back()) << "a finished write was not durable";
  }
  for (std::size_t n = 1; n <= ops.size(); ++n) {
    for (FaultKind kind : {FaultKind::fail, FaultKind::crash}) {
      SCOPED_TRACE(ops[n - 1] + (kind == FaultKind::crash ? " (crash)" : " (fail)"));
      reset();
      platform::FaultFileSystem faulty(platform::posix_file_system());
      faulty.arm({n, kind, EIO});
      const bool written = walk.write(faulty);
      if (kind == FaultKind::crash) {
        EXPECT_FALSE(written);
        ASSERT_TRUE(faulty.simulate_power_loss());
      }
      Files now = files_of(root);
      // A temporary file whose best-effort removal was the failed operation
      // stays; it carries a name of its own and is never read.
      if (kind == FaultKind::fail && ops[n - 1].starts_with("remove ") &&
          ops[n - 1].find(".tmp.") != std::string::npos) {
        std::erase_if(now, [](const auto& file) { return file.first.find(".tmp.") != std::string::npos; });
      }
      bool whole = false;
      for (const auto& state : walk.allowed) whole = whole || now == state;
      EXPECT_TRUE(whole) << "a torn or stray state: " << ::testing::PrintToString(now);
    }
  }
}

class StoreFaults : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string root_ = tmp_ / "root";
  SelfUpdateLayout layout_ = SelfUpdateLayout::of_root(root_);
};

TEST_F(StoreFaults, JournalWrite) {
  const SelfUpdateJournal old_journal = records_test::minimal_self_update_journal();
  SelfUpdateJournal next = records_test::full_self_update_journal();
  next.state = "rollback_pending";
  const std::string old_text = self_update_journal_write_json(old_journal);
  const std::string new_text = self_update_journal_write_json(next);
  walk_every_fault(root_, {{{"self-update-journal.json", old_text}},
                           [&](platform::FileSystem& fs) { return journal_write(fs, layout_, next).has_value(); },
                           {{{"self-update-journal.json", old_text}}, {{"self-update-journal.json", new_text}}}});
}

// A failure names its step, and the stage file it names is the one of the
// record's format.
TEST_F(StoreFaults, EachFailedStepIsNamed) {
  fs::create_directory(root_);
  std::vector<std::string> ops;
  {
    platform::FaultFileSystem clean(platform::posix_file_system());
    ASSERT_TRUE(journal_write(clean, layout_, records_test::minimal_self_update_journal()));
    ops = clean.operations();
  }
  const struct {
    const char* op;
    const char* message;  // before " failed at "
  } steps[] = {
      {"create directories ", "record dir create"},
      {"open directory ", "record dir create"},
      {"create ", "record stage create"},
      {"write ", "record stage write"},
      {"fsync dir ", "record directory sync"},
      {"fsync ", "record file sync"},
      {"close ", "record file sync"},
      {"rename ", "record commit"},
  };
  std::set<std::string> named;
  for (std::size_t n = 1; n <= ops.size(); ++n) {
    SCOPED_TRACE(ops[n - 1]);
    platform::FaultFileSystem faulty(platform::posix_file_system());
    faulty.arm({n, FaultKind::fail, EIO});
    auto written = journal_write(faulty, layout_, records_test::minimal_self_update_journal());
    ASSERT_FALSE(written);
    const auto* io = written.error().get_if<CoreError::Io>();
    ASSERT_TRUE(io);
    const auto step =
        std::find_if(std::begin(steps), std::end(steps), [&](const auto& s) { return ops[n - 1].starts_with(s.op); });
    ASSERT_NE(step, std::end(steps));
    EXPECT_TRUE(io->text.starts_with(std::string(step->message) + " failed at ")) << io->text;
    EXPECT_TRUE(io->text.ends_with(": Input/output error")) << io->text;
    named.insert(step->message);
    if (std::string(step->message) == "record stage create") {
      EXPECT_TRUE(io->text.find("/self-update-journal.tmp.") != std::string::npos) << io->text;
    }
  }
  EXPECT_EQ(named.size(), 6u);
}

TEST_F(StoreFaults, PointerWriteOfTwoSteps) {
  const GenerationSlot source{"/r/installs/launcher-generations/b", kDigestB};
  const GenerationSlot target{"/r/installs/launcher-generations/a", kDigestA};
  const std::string old_text = generation_pointer_write_json({1, {"/old", kDigestA}, {"/old", kDigestA}});
  walk_every_fault(root_, {{{"current-generation.json", old_text}},
                           [&](platform::FileSystem& fs) {
                             return generation_pointer_write(fs, layout_, source, target).has_value();
                           },
                           {{{"current-generation.json", old_text}},
                            {{"current-generation.json", generation_pointer_write_json({1, source, source})}},
                            {{"current-generation.json", generation_pointer_write_json({1, target, source})}}}});
}

TEST_F(StoreFaults, RecoveryMetadataAndSupervisionExport) {
  const RecoveryMetadata metadata = records_test::full_recovery_metadata();
  const std::string text = recovery_metadata_write_json(metadata);
  walk_every_fault(
      root_, {{},
              [&](platform::FileSystem& fs) { return recovery_metadata_write(fs, layout_, metadata).has_value(); },
              {{}, {{"self-update-recovery.json", text}}}});
  const SupervisionExport supervision{1, "op-7", {{"tamsel", "live", "main", 77, 5, "boot-5f1c"}}};
  walk_every_fault(
      root_, {{{"self-update-supervision.op-7.json", "old"}},
              [&](platform::FileSystem& fs) { return supervision_export_write(fs, layout_, supervision).has_value(); },
              {{{"self-update-supervision.op-7.json", "old"}},
               {{"self-update-supervision.op-7.json", supervision_export_write_json(supervision)}}}});
}

// The evidence of an unreadable journal is a whole copy or nothing, and the
// journal itself is never touched.
TEST_F(StoreFaults, EvidenceOfACorruptJournal) {
  const std::string corrupt = "{\"schema_version\":1,\"operation_id\":\"op-7\",\"sta";
  walk_every_fault(
      root_, {{{"self-update-journal.json", corrupt}},
              [&](platform::FileSystem& fs) {
                auto read = journal_read(fs, layout_, 1700000000);
                return !read && read.error().is<CoreError::InvalidArgument>();
              },
              {{{"self-update-journal.json", corrupt}},
               {{"self-update-journal.json", corrupt}, {"self-update-journal.json.corrupt.1700000000", corrupt}}}});
}

TEST_F(StoreFaults, SidecarRemoval) {
  const Files sidecars = {{"self-update-gate.op-7.handoff.json", "h"},
                          {"self-update-gate.op-7.finalize.json", "f"},
                          {"self-update-supervision.op-7.json", "s"},
                          {"self-update-journal.json", "j"}};
  // Each sidecar is there whole or gone (a failed removal keeps only its
  // own file); the journal stays.
  std::vector<Files> allowed;
  for (unsigned gone = 0; gone < 8; ++gone) {
    Files state = sidecars;
    if (gone & 1) state.erase("self-update-gate.op-7.handoff.json");
    if (gone & 2) state.erase("self-update-gate.op-7.finalize.json");
    if (gone & 4) state.erase("self-update-supervision.op-7.json");
    allowed.push_back(state);
  }
  walk_every_fault(
      root_,
      {sidecars, [&](platform::FileSystem& fs) { return operation_sidecars_remove(fs, layout_, "op-7").has_value(); },
       allowed});
}

TEST_F(StoreFaults, GatePublication) {
  CommitGate gate = records_test::full_commit_gate();
  gate.winner = "terminate";
  const std::string path = commit_gate_path(layout_, "op-7", GateKind::handoff);
  walk_every_fault(
      root_,
      {{{"self-update-journal.json", "j"}},
       [&](platform::FileSystem& fs) {
         auto won = commit_gate_publish(fs, path, gate);
         return won && *won;
       },
       {{{"self-update-journal.json", "j"}},
        {{"self-update-journal.json", "j"}, {"self-update-gate.op-7.handoff.json", commit_gate_write_json(gate)}}}});
}

}  // namespace
