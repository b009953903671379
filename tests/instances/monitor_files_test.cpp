// The files a log monitor leaves in `monitors/`: which names are monitor
// files, what is read of them (bounded, never through a link) and what the
// start-up sweep keeps.
#include "instances/monitor_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace launcher_core::instances {
namespace {

namespace fs = std::filesystem;

platform::FileSystem& files() { return platform::posix_file_system(); }

// Binary mode so the bytes land exactly as given, which the size-limit cases rely on.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sorted because directory_iterator gives no order, so a sweep result compares as a plain list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

TEST(MonitorFileName, NamesItsInstanceBySuffix) {
  const struct {
    std::string name;
    std::optional<std::string> id;
  } cases[] = {
      {"inst-a.exit.json", "inst-a"},
      {"inst-a.json", "inst-a"},
      {"inst-a.logtail", "inst-a"},
      {".exit.json", ""},
      {".json", ""},
      {".logtail", ""},
      {"inst-a.exit", std::nullopt},
      {"inst-a.log", std::nullopt},
      {"inst-a.JSON", std::nullopt},
      {"inst-\xff.json", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    const auto id = monitor_file_instance_id(c.name);
    // The id is the name before .exit.json, .json or .logtail, empty when nothing precedes the
    // suffix; .exit.json is taken whole, so inst-a.exit.json names inst-a, not inst-a.exit.
    // Suffixes match case-sensitively, and a name that is not UTF-8 names no instance.
    EXPECT_EQ(id ? std::optional<std::string>(*id) : std::nullopt, c.id) << c.name;
  }
}

TEST(MonitorFiles, AreReadBoundedAndNeverThroughALink) {
  tamctl_test::TempDir root;
  const fs::path monitors = root / "monitors";
  fs::create_directories(monitors);
  // The start time is the largest 128-bit value, compared below as ~Nanos128{0}.
  write(monitors / "a.json", R"({"monitor_pid":7,"monitor_start_nanos":340282366920938463463374607431768211455,)"
                             R"("monitor_boot_id":"boot-1"})");
  write(monitors / "a.logtail", "line one\nline two");
  // Spaces followed by {} is valid JSON, so its refusal shows that the size bound alone decides;
  // the log tail gets the same one-byte-over test.
  write(monitors / "big.json", std::string(kMonitorRecordReadLimit + 1, ' ') + "{}");
  write(monitors / "big.logtail", std::string(kMonitorLogTailReadLimit + 1, 'x'));
  write(root / "elsewhere", "secret");
  fs::create_symlink(root / "elsewhere", monitors / "linked.logtail");
  fs::create_symlink(root / "elsewhere", monitors / "linked.exit.json");
  // A FIFO with no writer: opening it for reading without O_NONBLOCK would block, so an empty tail
  // for it also shows the test was not held up.
  ASSERT_EQ(::mkfifo((monitors / "fifo.logtail").c_str(), 0600), 0);
  // Well-formed except for a repeated key, which the record reader refuses.
  write(monitors / "bad.json", R"({"monitor_pid":7,"monitor_pid":8,"monitor_start_nanos":1,"monitor_boot_id":"b"})");

  const auto record = monitor_record_load(files(), root.path(), "a");
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (MonitorRecord{7, ~Nanos128{0}, "boot-1"}));
  EXPECT_FALSE(monitor_record_load(files(), root.path(), "big"));
  EXPECT_FALSE(monitor_record_load(files(), root.path(), "bad"));
  EXPECT_FALSE(monitor_record_load(files(), root.path(), "missing"));
  EXPECT_EQ(monitor_log_tail_read(files(), root.path(), "a"), "line one\nline two");
  // Each unreadable tail comes back as an empty string, not as an error.
  for (const char* unreadable : {"big", "linked", "fifo", "missing"}) {
    EXPECT_EQ(monitor_log_tail_read(files(), root.path(), unreadable), "") << unreadable;
  }
  // An exit file only has to be there; even a link counts, unread.
  EXPECT_TRUE(monitor_exit_file_exists(files(), root.path(), "linked"));
  EXPECT_FALSE(monitor_exit_file_exists(files(), root.path(), "a"));
  // A root with no monitors directory yields no record and an empty tail.
  tamctl_test::TempDir bare;
  EXPECT_FALSE(monitor_record_load(files(), bare.path(), "a"));
  EXPECT_EQ(monitor_log_tail_read(files(), bare.path(), "a"), "");
}

TEST(MonitorDirSweep, RemovesWhatNoMonitorCanStillNeed) {
  tamctl_test::TempDir root;
  const fs::path monitors = root / "monitors";
  fs::create_directories(monitors / "a-dir.json");                            // a directory: left alone
  for (const char* name : {"running.json", "running.logtail",                 // no exit file: may still run
                           "ended.json", "ended.logtail", "ended.exit.json",  // ended: removed
                           "live.json", "live.logtail", "live.exit.json",     // live here: kept
                           "stray.txt", "notes"}) {                           // no monitor files: removed
    write(monitors / name, "x");
  }
  write(root / "target", "kept");
  fs::create_symlink(root / "target", monitors / "link.txt");  // not a regular file: left alone

  // live is the set of instance ids passed as still running; ended has an exit file and is not in
  // it, so its files go, while running has no exit file and stays.
  monitor_dir_sweep(files(), root.path(), {"live"});
  EXPECT_EQ(names_in(monitors), (std::vector<std::string>{"a-dir.json", "link.txt", "live.exit.json", "live.json",
                                                          "live.logtail", "running.json", "running.logtail"}));
  // Nothing outside monitors is touched, and the link's target survives.
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"monitors", "target"}));

  tamctl_test::TempDir empty;
  // No monitors directory is created when there is none to sweep.
  monitor_dir_sweep(files(), empty.path(), {});  // nothing to list: nothing done
  EXPECT_FALSE(fs::exists(empty / "monitors"));
}

}  // namespace
}  // namespace launcher_core::instances
