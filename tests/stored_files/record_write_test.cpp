// The install pipeline's durable record write: its temporary names, its
// five step contexts word for word, and every fault of the file layer
// walked through it, with a power cut after each.
#include "stored_files/record_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/testing/fault_file_system.hpp"
#include "stored_files/temp_names.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sf = launcher_core::stored_files;
using Fault = platform::FaultFileSystem::Fault;
using FaultKind = platform::FaultFileSystem::FaultKind;
using tamctl_test::read_text;
using tamctl_test::TempDir;

// The two records differ, so a read shows which one is on disk; every case starts from kOld and
// writes kNew, so a torn or partial file would match neither and fail the whole-record checks.
const std::string kOld = R"({"generation":1})";
const std::string kNew = R"({"generation":2,"active":{"digest":"ab","generation":2}})";

// The temporary names, with their three numbers as "P-N-C".
std::string numbers_hidden(const std::string& text) {
  // The three numbers change with the process, the clock and each call, so they are masked to keep
  // expected strings literal; "D/record.json.tmp.412-1700000000123456789-3" becomes
  // "D/record.json.tmp.P-N-C".
  static const std::regex temp(R"(\.tmp\.\d+-\d+-\d+)");
  return std::regex_replace(text, temp, ".tmp.P-N-C");
}

// The names are sorted because directory_iterator gives no order; a result of just {"record.json"}
// shows no temporary sibling was left behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Reduces a write to one comparable string: "ok" on success, or else the error's display text with
// the temp directory replaced by D (as in "D/file") and the temporary numbers masked.
std::string written(const sf::InstallFs& table, const std::string& target, const std::string& bytes,
                    const TempDir& tmp) {
  auto result = sf::write_record_atomic(table, target, bytes);
  if (result) return "ok";
  return numbers_hidden(tamctl_test::with_d(result.error().display(), tmp.path()));
}

TEST(TempNames, ASiblingInTheSameDirectoryWithProcessClockAndCounter) {
  // The whole path must match, so the temporary name stays in the target's directory and is the
  // target name plus ".tmp." and three numbers.
  const std::regex shape(R"(/data/abc\.json\.tmp\.(\d+)-(\d+)-(\d+))");
  std::smatch first, second;
  const std::string a = sf::temp_sibling_path("/data/abc.json", platform::system_clock());
  const std::string b = sf::temp_sibling_path("/data/abc.json", platform::system_clock());
  ASSERT_TRUE(std::regex_match(a, first, shape)) << a;
  ASSERT_TRUE(std::regex_match(b, second, shape)) << b;
  EXPECT_EQ(first[1], std::to_string(::getpid()));
  // The third number goes up by exactly one per call, so two names made in the same nanosecond by
  // one process still differ.
  EXPECT_EQ(std::stoull(second[3]), std::stoull(first[3]) + 1);
  EXPECT_GT(std::stoull(first[2]), 1'600'000'000'000'000'000ULL);  // nanoseconds since 1970, not seconds

  // A relative target stays relative, a trailing slash is dropped before the suffix, and a target
  // ending in ".." gets activation.json appended inside it.
  const struct {
    std::string target;
    std::string expected;
  } cases[] = {
      {"abc.json", "abc.json.tmp.P-N-C"},
      {"/abc.json", "/abc.json.tmp.P-N-C"},
      {"dir/sub/abc.json/", "dir/sub/abc.json.tmp.P-N-C"},
      {"dir/..", "dir/../activation.json.tmp.P-N-C"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbers_hidden(sf::temp_sibling_path(c.target, platform::system_clock())), c.expected) << c.target;
}

TEST(RecordWrite, CreatesTheDirectoryAndReplacesTheRecordWithAPrivateFile) {
  TempDir tmp;
  // With umask 0 nothing is masked, so the modes checked below are exactly the ones the write asks
  // for; the old mask is restored before the reads.
  const mode_t old_umask = ::umask(0);
  auto table = sf::real_install_fs(platform::posix_file_system(), platform::system_clock());
  EXPECT_EQ(written(*table, tmp / "a/b/record.json", kOld, tmp), "ok");
  EXPECT_EQ(read_text(tmp / "a/b/record.json"), kOld);
  // The created directory is owner-only, 0700.
  EXPECT_EQ(fs::status(tmp / "a").permissions(), fs::perms(0700));
  // The old record is loosened to 0644 first; it comes back as 0600 because the replacement is a
  // new file renamed over it, not the old file rewritten.
  fs::permissions(tmp / "a/b/record.json", fs::perms(0644));
  EXPECT_EQ(written(*table, tmp / "a/b/record.json", kNew, tmp), "ok");
  ::umask(old_umask);
  EXPECT_EQ(read_text(tmp / "a/b/record.json"), kNew);
  EXPECT_EQ(fs::status(tmp / "a/b/record.json").permissions(), fs::perms(0600));
  // Only the record remains, so the temporary file was renamed into place, not copied.
  EXPECT_EQ(entries(tmp / "a/b"), std::vector<std::string>{"record.json"});
  EXPECT_EQ(table->debug_name(), "RealInstallFs");
}

// Each step of the table failing on its own: the exact context, the old
// record untouched, no temporary file left.
TEST(RecordWrite, EachStepFailsWithItsOwnContextAndLeavesNoTemporaryFile) {
  // Builds a failure of IoKind::other carrying just the text; the expected strings show it
  // displayed after the step's context with "io error: " in front.
  const auto refused = [](std::string text) {
    return std::unexpected(platform::io_message(platform::IoKind::other, text));
  };
  const struct {
    const char* step;
    // The case lambdas must capture nothing so they convert to this function pointer, so the
    // failure builder is passed in as a parameter instead of captured.
    void (*break_it)(sf::InstallFs&, decltype(refused)&);
    std::string expected;
    std::string record_after;
  } cases[] = {
      {"stage write",
       [](sf::InstallFs& t, decltype(refused)& no) {
         // Leaves a partial file behind, as a full disk would.
         auto real = t.install_fs_write_new;
         // The real write is kept and given the first three bytes, so a partial temporary file
         // exists when the step fails; the entries check then shows it was removed.
         t.install_fs_write_new = [real, no](const std::string& path,
                                             std::string_view bytes) -> platform::IoResult<void> {
           (void)real(path, bytes.substr(0, 3));
           return no("no space left");
         };
       },
       "record stage write failed: no space left", kOld},
      {"file sync",
       [](sf::InstallFs& t, decltype(refused)& no) {
         t.install_fs_sync_file = [no](const std::string&) -> platform::IoResult<void> { return no("flush failed"); };
       },
       "record file sync failed: flush failed", kOld},
      {"commit",
       [](sf::InstallFs& t, decltype(refused)& no) {
         t.install_fs_rename = [no](const std::string&, const std::string&) -> platform::IoResult<void> {
           return no("rename refused");
         };
       },
       "record commit failed: rename refused", kOld},
      {"directory sync",
       [](sf::InstallFs& t, decltype(refused)& no) {
         // Directory sync runs after the rename, so this failure is reported while the new record
         // is already in place; record_after is therefore kNew.
         t.install_fs_sync_dir = [no](const std::string&) -> platform::IoResult<void> {
           return no("dir flush failed");
         };
       },
       "record directory sync failed: dir flush failed", kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir tmp;
    std::ofstream(tmp / "record.json") << kOld;
    // The table is copied out of the pointer by value, so replacing one of its functions affects
    // only this case.
    sf::InstallFs table = *sf::real_install_fs(platform::posix_file_system(), platform::system_clock());
    // A mutable copy, because break_it takes a non-const reference.
    auto no = refused;
    c.break_it(table, no);
    EXPECT_EQ(written(table, tmp / "record.json", kNew, tmp), "io error: " + c.expected);
    EXPECT_EQ(read_text(tmp / "record.json"), c.record_after);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"record.json"});
  }

  TempDir tmp;
  // A regular file sits where a directory is needed, so creating the record's directory fails with
  // the system's "Not a directory" text.
  std::ofstream(tmp / "file") << "x";
  auto table = sf::real_install_fs(platform::posix_file_system(), platform::system_clock());
  EXPECT_EQ(written(*table, tmp / "file/record.json", kNew, tmp),
            "io error: record dir create failed: create directory D/file: Not a directory");
}

// Every operation of the write, failed in every way and cut by a crash:
// the caller hears the step that failed, the record is wholly old or wholly
// new at once and after a power loss, and no temporary file survives.
TEST(RecordWrite, EveryFaultKeepsTheRecordWholeAndLeavesNoTemporaryFile) {
  // A first run with no fault records the operations the file layer sees, normalised to D and
  // P-N-C; the later runs fault each one by its position in this list.
  std::vector<std::string> ops;
  {
    TempDir tmp;
    std::ofstream(tmp / "record.json") << kOld;
    platform::FaultFileSystem faulty(platform::posix_file_system());
    auto table = sf::real_install_fs(faulty, platform::system_clock());
    ASSERT_EQ(written(*table, tmp / "record.json", kNew, tmp), "ok");
    for (const auto& op : faulty.operations()) ops.push_back(numbers_hidden(tamctl_test::with_d(op, tmp.path())));
  }
  // The step each operation belongs to.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"create directories D", "record dir create failed"},
      {"open directory D", "record stage write failed"},
      {"create D/record.json.tmp.P-N-C", "record stage write failed"},
      {"write D/record.json.tmp.P-N-C", "record stage write failed"},
      {"close D/record.json.tmp.P-N-C", "record stage write failed"},
      {"open directory D", "record file sync failed"},
      {"open D/record.json.tmp.P-N-C", "record file sync failed"},
      {"fsync D/record.json.tmp.P-N-C", "record file sync failed"},
      {"open directory D", "record commit failed"},
      {"rename D/record.json.tmp.P-N-C record.json", "record commit failed"},
      {"open directory D", "record directory sync failed"},
      {"fsync dir D", "record directory sync failed"},
  };
  std::vector<std::string> expected_ops;
  for (const auto& step : steps) expected_ops.push_back(step.first);
  // The list must be exactly these twelve operations, because faults are armed by position and
  // steps[at - 1] supplies the expected context; adding or reordering an operation means updating
  // the steps table.
  ASSERT_EQ(ops, expected_ops);

  // Each of the five fault kinds is armed at each of the twelve operations, for 60 runs.
  const struct {
    const char* label;
    FaultKind kind;
    int code;
    const char* reason;
  } faults[] = {
      {"EIO", FaultKind::fail, EIO, "Input/output error"},
      {"ENOSPC", FaultKind::fail, ENOSPC, "No space left on device"},
      {"EINTR", FaultKind::fail, EINTR, "Interrupted system call"},
      {"short write", FaultKind::short_write, 0, ""},
      {"crash", FaultKind::crash, EIO, "simulated crash"},
  };
  for (const auto& f : faults) {
    // Positions are 1-based, as the arm call counts operations, so ops[at - 1] names the faulted
    // one.
    for (std::size_t at = 1; at <= ops.size(); ++at) {
      SCOPED_TRACE(std::string(f.label) + " at " + ops[at - 1]);
      TempDir tmp;
      std::ofstream(tmp / "record.json") << kOld;
      platform::FaultFileSystem faulty(platform::posix_file_system());
      auto table = sf::real_install_fs(faulty, platform::system_clock());
      faulty.arm(Fault{at, f.kind, f.code});
      const std::string outcome = written(*table, tmp / "record.json", kNew, tmp);

      const bool is_write = ops[at - 1].starts_with("write ");
      // A short write, or EINTR on the write operation itself, is expected to end in "ok", so the
      // write carries on past them; EINTR on any other operation fails like the rest.
      const bool carried_on = f.kind == FaultKind::short_write || (is_write && f.code == EINTR);
      const std::string& step = steps[at - 1].second;
      if (carried_on) {
        EXPECT_EQ(outcome, "ok");
      } else {
        // The failing operation named as the layer names it, with its reason.
        const std::string op = ops[at - 1];
        const std::string failed = op.starts_with("rename ") ? "rename D/record.json.tmp.P-N-C record.json" : op;
        // The expected text is step, operation, reason, for example "io error: record commit
        // failed: rename D/record.json.tmp.P-N-C record.json: Input/output error".
        EXPECT_EQ(outcome, "io error: " + step + ": " + failed + ": " + f.reason);
      }
      // A failure only at directory sync comes after the rename, so the new record is already in
      // place, just as on success.
      const bool renamed = outcome == "ok" || step == "record directory sync failed";
      // After a crash fault nothing is checked until the power loss below.
      if (f.kind != FaultKind::crash) {
        EXPECT_EQ(read_text(tmp / "record.json"), renamed ? kNew : kOld);
        EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"record.json"});
      }
      faulty.reset();
      // The fault is disarmed first; the simulated power loss then drops what was not made
      // durable, and the record must still be wholly old or wholly new.
      ASSERT_TRUE(faulty.simulate_power_loss());
      const std::string survived = read_text(tmp / "record.json");
      EXPECT_TRUE(survived == kOld || survived == kNew) << survived;
      // Success means the file and directory syncs both finished, so kNew must be the record that
      // survives.
      if (outcome == "ok") {
        EXPECT_EQ(survived, kNew) << "a reported success must survive";
      }
      EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"record.json"});
    }
  }
}

}  // namespace
