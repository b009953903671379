/*
 * Tests durable_write, its two halves write_durable_temp and publish_durable_temp, and the
 * FaultFileSystem that models failures and power loss for them. Each test builds a fresh TempDir
 * holding an old record, opens it through posix_file_system directly or through a FaultFileSystem
 * wrapped around it, and then checks both the record's bytes and that record.json is the only
 * entry left. The exhaustive test first runs one clean write to learn the order of operations. It
 * then arms every fault kind at every position in turn, simulates a power loss, and requires the
 * record to be wholly old or wholly new.
 */
#include "platform/durable_write.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Fault = platform::FaultFileSystem::Fault;
using FaultKind = platform::FaultFileSystem::FaultKind;
using tamctl_test::TempDir;

// The two records differ in content and in length, so a cut-off write or any mix of the two
// compares equal to neither.
const std::string kOld = "{\"generation\": 1}";
const std::string kNew = "{\"generation\": 2, \"longer\": true}";

using tamctl_test::read_text;

// Sorted names of the directory's entries; sorting makes the comparison with an expected list
// independent of directory order, and a leftover temporary file shows up as an extra name.
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DurableWrite, ReplacesTheTargetWithAPrivateFileAndLeavesNothingElse) {
  TempDir tmp;
  std::ofstream(tmp / "record.json") << kOld;
  fs::permissions(tmp / "record.json", fs::perms(0644));
  auto dir = platform::posix_file_system().open_directory(tmp.path());
  ASSERT_TRUE(dir);
  // The first star unwraps the expected result and the second the unique_ptr, giving the Directory
  // reference that durable_write works in.
  ASSERT_TRUE(platform::durable_write(**dir, "record.json", kNew));
  EXPECT_EQ(read_text(tmp / "record.json"), kNew);
  // The new file is the temporary one renamed: its mode is the one it was
  // created with, not the old file's.
  EXPECT_EQ(fs::status(tmp / "record.json").permissions(), fs::perms(0600));
  // Only the target remains, so the temporary name was consumed by the rename and nothing else was
  // created.
  EXPECT_EQ(entries(tmp), std::vector<std::string>{"record.json"});
}

TEST(DurableWrite, TemporaryNamesAreUniqueAndRecognisable) {
  auto a = platform::durable_temp_name("owner-ipc.json");
  auto b = platform::durable_temp_name("owner-ipc.json");
  // Two calls for the same target must differ, so two writers of one record never share a
  // temporary file.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("owner-ipc.json.tmp."));
  EXPECT_TRUE(platform::is_durable_temp_name(a, "owner-ipc.json"));
  EXPECT_FALSE(platform::is_durable_temp_name("owner-ipc.json", "owner-ipc.json"));
  // "owner-ipc" is a prefix of the target the name was made for, yet it is rejected: the check
  // matches the whole target name, not a prefix.
  EXPECT_FALSE(platform::is_durable_temp_name(a, "owner-ipc"));
}

// The two halves with a caller's gate between the steps: the gate is asked
// before each step in order, and a step it stops is not done; the temporary
// file goes with it unless the rename already happened.
TEST(DurableWrite, ACallersGateStopsTheWriteBeforeAnyStep) {
  using platform::DurableStep;
  // stop is the step the gate refuses, op is the operation named in the error, and renamed says
  // whether the record had already been replaced by then; only dir_sync comes after the rename.
  const struct {
    DurableStep stop;
    const char* op;  // as the error names it
    bool renamed;
  } cases[] = {
      {DurableStep::create, "create", false},     {DurableStep::write, "write", false},
      {DurableStep::sync, "fsync", false},        {DurableStep::rename, "rename", false},
      {DurableStep::dir_sync, "fsync dir", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    TempDir tmp;
    std::ofstream(tmp / "record.json") << kOld;
    auto dir = platform::posix_file_system().open_directory(tmp.path());
    ASSERT_TRUE(dir);
    std::vector<DurableStep> asked;
    // Records every step it is asked about and allows every one except c.stop, so the list shows
    // how far the write got.
    const platform::DurableStepGate gate = [&](DurableStep step) {
      asked.push_back(step);
      return step != c.stop;
    };
    // The first half runs create, write and sync and the second half runs rename and dir_sync; a
    // stop in the first half returns before publish is called.
    auto result = [&]() -> platform::IoResult<void> {
      auto temp = platform::write_durable_temp(**dir, "record.json", kNew, platform::kPrivateFileMode, gate);
      if (!temp) return std::unexpected(temp.error());
      return platform::publish_durable_temp(**dir, *temp, "record.json", gate);
    }();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().stopped());
    EXPECT_EQ(result.error().op, c.op);
    EXPECT_EQ(result.error().reason(), std::string("stopped before ") + c.op);
    EXPECT_EQ(asked.back(), c.stop);
    // Relies on the DurableStep enumerators counting up from 0 in step order: stopping at sync (2)
    // means create, write and sync were asked, 3 in all.
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(c.stop) + 1);
    // Stopped at dir_sync, the rename has already happened, so the new record is visible even
    // though an error is reported.
    EXPECT_EQ(read_text(tmp / "record.json"), c.renamed ? kNew : kOld);
    EXPECT_EQ(entries(tmp), std::vector<std::string>{"record.json"});
  }
}

// The model behind the crash tests must itself catch the faults it is
// meant to catch, or a passing crash test proves nothing.
TEST(PowerLossModel, LosesUnsyncedDataAndUnsyncedRenames) {
  TempDir tmp;
  std::ofstream(tmp / "record.json") << kOld;
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto dir = faulty.open_directory(tmp.path());
  ASSERT_TRUE(dir);

  // Written and renamed, but neither the file nor the directory synced.
  auto file = (*dir)->create_file("new");
  ASSERT_TRUE(file);
  ASSERT_TRUE(platform::write_all(**file, kNew));
  ASSERT_TRUE((*file)->close());
  ASSERT_TRUE((*dir)->rename("new", "record.json"));
  // Neither the file data nor the rename was synced, so both are undone; the creation of "new" was
  // not synced either, so that name disappears as well.
  ASSERT_TRUE(faulty.simulate_power_loss());
  EXPECT_EQ(read_text(tmp / "record.json"), kOld);
  EXPECT_EQ(entries(tmp), std::vector<std::string>{"record.json"});

  // File synced and renamed, directory synced: all of it survives.
  auto dir2 = faulty.open_directory(tmp.path());
  ASSERT_TRUE(dir2);
  auto kept = (*dir2)->create_file("new");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(platform::write_all(**kept, kNew));
  ASSERT_TRUE((*kept)->sync());
  ASSERT_TRUE((*kept)->close());
  ASSERT_TRUE((*dir2)->rename("new", "record.json"));
  ASSERT_TRUE((*dir2)->sync());
  ASSERT_TRUE(faulty.simulate_power_loss());
  EXPECT_EQ(read_text(tmp / "record.json"), kNew);

  // Handles from before the power loss are dead.
  auto stale = (*dir2)->list();
  ASSERT_FALSE(stale);
  // A stale handle fails with EIO rather than reaching the real directory.
  EXPECT_EQ(stale.error().code, EIO);
}

// A second name made by `link` is a directory change like any other: lost
// with the power unless the directory was synced, kept when it was.
TEST(PowerLossModel, LosesAnUnsyncedLinkAndKeepsASyncedOne) {
  // The same sequence runs twice and differs only in whether the directory is synced before the
  // power loss.
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "directory synced" : "directory not synced");
    TempDir tmp;
    platform::FaultFileSystem faulty(platform::posix_file_system());
    auto dir = faulty.open_directory(tmp.path());
    ASSERT_TRUE(dir);
    auto file = (*dir)->create_file("temp");
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::write_all(**file, kNew));
    ASSERT_TRUE((*file)->sync());
    ASSERT_TRUE((*file)->close());
    ASSERT_TRUE((*dir)->link("temp", "gate"));
    ASSERT_TRUE((*dir)->unlink("temp"));
    // operations() logs each call as "name path", and an unlink is recorded as remove with the
    // full path.
    EXPECT_EQ(faulty.operations().back(), "remove " + (tmp / "temp"));
    if (synced) {
      ASSERT_TRUE((*dir)->sync());
    }
    ASSERT_TRUE(faulty.simulate_power_loss());
    // Unsynced, the creation of temp is lost as well as the link, so the directory ends up empty
    // rather than back to holding temp.
    EXPECT_EQ(entries(tmp), synced ? std::vector<std::string>{"gate"} : std::vector<std::string>{});
    if (synced) {
      EXPECT_EQ(read_text(tmp / "gate"), kNew);
    }
  }
}

TEST(PowerLossModel, FileSyncedButDirectoryNotLeavesTheOldRecord) {
  TempDir tmp;
  std::ofstream(tmp / "record.json") << kOld;
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto dir = faulty.open_directory(tmp.path());
  ASSERT_TRUE(dir);
  auto file = (*dir)->create_file("new");
  ASSERT_TRUE(file);
  ASSERT_TRUE(platform::write_all(**file, kNew));
  ASSERT_TRUE((*file)->sync());
  ASSERT_TRUE((*file)->close());
  ASSERT_TRUE((*dir)->rename("new", "record.json"));
  // The file's data is synced but the rename is not, so the rename is lost and the unsynced
  // creation of "new" goes with it.
  ASSERT_TRUE(faulty.simulate_power_loss());
  EXPECT_EQ(read_text(tmp / "record.json"), kOld);
  EXPECT_EQ(entries(tmp), std::vector<std::string>{"record.json"});
}

TEST(PowerLossModel, AMoveIntoAnotherDirectoryIsUndoneUntilBothAreSynced) {
  TempDir tmp;
  fs::create_directory(tmp / "aside");
  std::ofstream(tmp / "record.json") << kOld;
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto dir = faulty.open_directory(tmp.path());
  ASSERT_TRUE(dir);
  auto aside = (*dir)->open_dir("aside");
  ASSERT_TRUE(aside);
  ASSERT_TRUE((*dir)->move_to("record.json", **aside, "record.json", platform::Overwrite::no));
  EXPECT_EQ(read_text(tmp / "aside/record.json"), kOld);
  // Neither directory was synced, so the move is undone in both.
  ASSERT_TRUE(faulty.simulate_power_loss());
  EXPECT_EQ(read_text(tmp / "record.json"), kOld);
  EXPECT_FALSE(fs::exists(tmp / "aside/record.json"));

  auto dir2 = faulty.open_directory(tmp.path());
  ASSERT_TRUE(dir2);
  auto aside2 = (*dir2)->open_dir("aside");
  ASSERT_TRUE(aside2);
  ASSERT_TRUE((*dir2)->move_to("record.json", **aside2, "record.json", platform::Overwrite::no));
  // With both directories synced the move survives: the name is gone from the top and present in
  // aside.
  ASSERT_TRUE((*aside2)->sync());
  ASSERT_TRUE((*dir2)->sync());
  ASSERT_TRUE(faulty.simulate_power_loss());
  EXPECT_FALSE(fs::exists(tmp / "record.json"));
  EXPECT_EQ(read_text(tmp / "aside/record.json"), kOld);
}

TEST(FaultLayer, ALastingFaultHitsOnlyTheOperationsItNames) {
  TempDir tmp;
  std::ofstream(tmp / "keep") << kOld;
  std::ofstream(tmp / "other") << kOld;
  platform::FaultFileSystem faulty(platform::posix_file_system());
  // The fault is keyed by the exact operation text and stays armed across calls, so the loop
  // checks that a second attempt fails too.
  faulty.fail_always("remove " + (tmp / "keep"), EACCES);
  auto dir = faulty.open_directory(tmp.path());
  ASSERT_TRUE(dir);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = (*dir)->unlink("keep");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "remove " + (tmp / "keep") + ": Permission denied");
  }
  EXPECT_TRUE(fs::exists(tmp / "keep"));
  EXPECT_TRUE((*dir)->unlink("other"));
  // reset clears the lasting fault, and the same unlink then goes through.
  faulty.reset();
  EXPECT_TRUE((*dir)->unlink("keep"));
}

// Walks every operation of the durable write with every fault and checks
// what the caller is told, what the directory holds at once, and what it
// holds after a power loss right then.
TEST(DurableWrite, EveryFaultLeavesTheRecordWhollyOldOrWhollyNew) {
  std::size_t clean_ops = 0;
  std::vector<std::string> op_names;
  {
    TempDir tmp;
    std::ofstream(tmp / "record.json") << kOld;
    platform::FaultFileSystem faulty(platform::posix_file_system());
    auto dir = faulty.open_directory(tmp.path());
    ASSERT_TRUE(dir);
    // Reset after opening the directory so the recorded operations and their count start with the
    // write itself.
    faulty.reset();
    ASSERT_TRUE(platform::durable_write(**dir, "record.json", kNew));
    clean_ops = faulty.operation_count();
    // Keeps only the first word, so "fsync dir ..." becomes "fsync", which is why the list ends
    // with two fsyncs.
    for (const auto& op : faulty.operations()) op_names.push_back(op.substr(0, op.find(' ')));
  }
  // create, write, fsync, close, rename, fsync dir
  EXPECT_EQ(op_names, (std::vector<std::string>{"create", "write", "fsync", "close", "rename", "fsync"}));

  // A fault kind with the error code it injects; a short write carries no code, and a crash
  // reports EIO.
  const struct {
    const char* label;
    FaultKind kind;
    int code;
  } faults[] = {
      {"EIO", FaultKind::fail, EIO},     {"ENOSPC", FaultKind::fail, ENOSPC},
      {"EINTR", FaultKind::fail, EINTR}, {"short write", FaultKind::short_write, 0},
      {"crash", FaultKind::crash, EIO},
  };
  for (const auto& f : faults) {
    // Positions are 1-based, hence op_names[at - 1] for the operation that gets hit.
    for (std::size_t at = 1; at <= clean_ops; ++at) {
      SCOPED_TRACE(std::string(f.label) + " at operation " + std::to_string(at) + " (" + op_names[at - 1] + ")");
      TempDir tmp;
      std::ofstream(tmp / "record.json") << kOld;
      platform::FaultFileSystem faulty(platform::posix_file_system());
      auto dir = faulty.open_directory(tmp.path());
      ASSERT_TRUE(dir);
      faulty.reset();
      faulty.arm(Fault{at, f.kind, f.code});
      auto result = platform::durable_write(**dir, "record.json", kNew);

      const bool write_op = op_names[at - 1] == "write";
      // EINTR or a short write on the write step is retried inside the routine, so the caller sees
      // success.
      const bool retried = write_op && (f.kind == FaultKind::short_write || f.code == EINTR);
      // When at equals clean_ops the fault hits the final directory fsync, so the rename has
      // already replaced the record even though an error is reported.
      const bool after_rename = at == clean_ops;  // only the directory sync follows the rename
      // A short write is expected to succeed wherever it is armed.
      if (f.kind == FaultKind::short_write) {
        EXPECT_TRUE(result);
      } else if (retried) {
        EXPECT_TRUE(result) << result.error().message();
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, f.code);
      }
      // For a crash the directory is only checked after the power loss, not right away.
      if (f.kind != FaultKind::crash) {
        const std::string now = read_text(tmp / "record.json");
        EXPECT_EQ(now, result || after_rename ? kNew : kOld);
        // Cleaned up wherever the routine was still able to.
        EXPECT_EQ(entries(tmp), std::vector<std::string>{"record.json"});
      }
      // Disarms the fault so that the simulated power loss itself is not failed.
      faulty.reset();
      ASSERT_TRUE(faulty.simulate_power_loss());
      const std::string survived = read_text(tmp / "record.json");
      EXPECT_TRUE(survived == kOld || survived == kNew) << survived;
      if (result) {
        // Success is only reported after the directory sync, so a reported success must outlast
        // the power loss.
        EXPECT_EQ(survived, kNew) << "a reported success must survive";
      }
      EXPECT_EQ(entries(tmp), std::vector<std::string>{"record.json"});
    }
  }
}

}  // namespace
