// The file layer's operations between handles and over whole trees: moves
// that never replace unless told, handles that name a directory rather than
// its path, opens that refuse what is not a plain file, walks and removals
// that never enter a link; and the fault layer's model of them.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/directory_tree.hpp"
#include "platform/file_system.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Overwrite;
using tamctl_test::read_text;
using tamctl_test::TempDir;

void plant_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::unique_ptr<platform::Directory> open_dir_at(platform::FileSystem& layer, const std::string& path) {
  auto dir = layer.open_directory(path);
  EXPECT_TRUE(dir) << dir.error().message();
  return dir ? std::move(*dir) : nullptr;
}

// Walks the tree beneath `dir`, noting each directory entered ("enter
// <relative>") and each entry visited (its relative path) in `seen`.
platform::IoResult<void> walk_seen(platform::Directory& dir, std::vector<std::string>& seen) {
  return platform::walk_tree(
      dir,
      [&](const platform::TreeEntry& entry) -> platform::IoResult<void> {
        seen.push_back(std::string(entry.relative));
        return {};
      },
      [&](platform::Directory&, std::string_view relative) -> platform::IoResult<void> {
        seen.push_back("enter " + std::string(relative));
        return {};
      });
}

template <class T>
std::string layer_outcome(const platform::IoResult<T>& result, const TempDir& tmp) {
  return result ? "ok" : tamctl_test::shown_failure(result.error(), tmp.path());
}

TEST(MoveTo, ReplacesOnlyWhenToldAndMovesALinkAsTheLink) {
  const struct {
    const char* label;
    void (*plant)(const TempDir&);
    Overwrite overwrite;
    std::string expected;
    std::string b_after;  // what b holds after the move
  } cases[] = {
      {"onto a free name", [](const TempDir&) {}, Overwrite::no, "ok", "new"},
      {"onto a file", [](const TempDir& t) { plant_text(t / "b", "old"); }, Overwrite::no,
       "already_exists: move D/a to D/b: File exists", "old"},
      {"onto a file, replacing", [](const TempDir& t) { plant_text(t / "b", "old"); }, Overwrite::yes, "ok", "new"},
      {"onto a dangling link", [](const TempDir& t) { fs::create_symlink("nowhere", t / "b"); }, Overwrite::no,
       "already_exists: move D/a to D/b: File exists", ""},
      {"onto a directory, replacing", [](const TempDir& t) { fs::create_directory(t / "b"); }, Overwrite::yes,
       "other: move D/a to D/b: Is a directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    plant_text(tmp / "a", "new");
    c.plant(tmp);
    auto dir = open_dir_at(platform::posix_file_system(), tmp.path());
    EXPECT_EQ(layer_outcome(dir->move_to("a", *dir, "b", c.overwrite), tmp), c.expected);
    EXPECT_EQ(read_text(tmp / "b"), c.b_after);
  }

  TempDir tmp;
  fs::create_directory(tmp / "other");
  plant_text(tmp / "target", "target");
  fs::create_symlink("target", tmp / "link");
  auto dir = open_dir_at(platform::posix_file_system(), tmp.path());
  auto other = open_dir_at(platform::posix_file_system(), tmp / "other");
  ASSERT_TRUE(dir->move_to("link", *other, "moved", Overwrite::no));
  EXPECT_TRUE(fs::is_symlink(tmp / "other/moved"));
  EXPECT_EQ(read_text(tmp / "target"), "target");

  // A handle of another layer cannot take part in a move.
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto foreign = open_dir_at(faulty, tmp / "other");
  EXPECT_EQ(layer_outcome(dir->move_to("target", *foreign, "t", Overwrite::no), tmp),
            "other: move D/target to D/other/t: not a directory of this file layer");
}

TEST(DirectoryHandles, ADuplicateNamesTheDirectoryNotItsPath) {
  TempDir tmp;
  fs::create_directory(tmp / "held");
  plant_text(tmp / "held/f", "f");
  auto dir = open_dir_at(platform::posix_file_system(), tmp / "held");
  auto copy = dir->duplicate();
  ASSERT_TRUE(copy);
  dir.reset();
  fs::rename(tmp / "held", tmp / "moved");
  fs::create_directory(tmp / "held");
  auto names = (*copy)->list();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"f"});

  // Opened for search only, a directory still leads to what is beneath it,
  // and refuses a link in its place like any open.
  fs::create_directory_symlink(tmp / "moved", tmp / "link");
  auto top = open_dir_at(platform::posix_file_system(), tmp.path());
  auto search = top->open_dir_search_only("moved");
  ASSERT_TRUE(search);
  auto file = (*search)->open_file("f", platform::FileAccess::read);
  ASSERT_TRUE(file);
  EXPECT_EQ(platform::read_all(**file).value_or("?"), "f");
  EXPECT_EQ(layer_outcome(top->open_dir_search_only("link"), tmp), "other: open directory D/link: is a symbolic link");
}

TEST(OpenFile, OpensOnlyARegularFileAndReadsWithinTheLimit) {
  TempDir tmp;
  plant_text(tmp / "f", "0123456789");
  fs::create_hard_link(tmp / "f", tmp / "twin");
  fs::create_symlink("f", tmp / "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  fs::create_directory(tmp / "dir");
  auto dir = open_dir_at(platform::posix_file_system(), tmp.path());
  const struct {
    const char* name;
    std::string expected;
  } refusals[] = {
      {"link", "other: open D/link: is a symbolic link"},
      {"fifo", "invalid_input: open D/fifo: not a regular file"},
      {"dir", "other: open D/dir: Is a directory"},
      {"missing", "not_found: open D/missing: No such file or directory"},
      {"a/b", "invalid_input: open D/a/b: not a single path component"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(layer_outcome(dir->open_file(r.name, platform::FileAccess::read), tmp), r.expected) << r.name;
  }
  // A second name is opened; the handle tells.
  auto twin = dir->open_file("twin", platform::FileAccess::write);
  ASSERT_TRUE(twin);
  auto info = (*twin)->stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, platform::EntryKind::hard_link);
  EXPECT_TRUE((*twin)->sync());

  const struct {
    std::size_t limit;
    std::string expected;
  } limits[] = {{10, "0123456789"}, {9, "read D/f: larger than the limit of 9 bytes"}};
  for (const auto& l : limits) {
    auto file = dir->open_file("f", platform::FileAccess::read);
    ASSERT_TRUE(file);
    auto bytes = platform::read_all(**file, l.limit);
    EXPECT_EQ(bytes ? *bytes : tamctl_test::with_d(bytes.error().message(), tmp.path()), l.expected);
  }
  // A prefix read stops at its count and leaves the rest to be read.
  const struct {
    std::size_t count;
    std::string prefix;
    std::string rest;
  } prefixes[] = {{0, "", "0123456789"}, {4, "0123", "456789"}, {10, "0123456789", ""}, {11, "0123456789", ""}};
  for (const auto& p : prefixes) {
    auto file = dir->open_file("f", platform::FileAccess::read);
    ASSERT_TRUE(file);
    EXPECT_EQ(platform::read_up_to(**file, p.count).value_or("?"), p.prefix) << p.count;
    EXPECT_EQ(platform::read_all(**file).value_or("?"), p.rest) << p.count;
  }
}

// The small tree the walks are shown on: a/b/f and c/g.
void plant_small_tree(const TempDir& tmp) {
  fs::create_directories(tmp / "a/b");
  fs::create_directory(tmp / "c");
  plant_text(tmp / "a/b/f", "f");
  plant_text(tmp / "c/g", "g");
}

TEST(DirectoryTree, WalksDepthFirstAndStopsAtTheFirstRefusal) {
  TempDir tmp;
  plant_small_tree(tmp);
  auto dir = open_dir_at(platform::posix_file_system(), tmp.path());
  std::vector<std::string> seen;
  auto walked = walk_seen(*dir, seen);
  ASSERT_TRUE(walked);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"enter ", "a", "c", "enter c", "c/g", "enter a", "a/b", "enter a/b", "a/b/f"}));

  auto stopped = platform::walk_tree(*dir, [&](const platform::TreeEntry& entry) -> platform::IoResult<void> {
    if (entry.name == "c") return std::unexpected(platform::io_message(platform::IoKind::other, "stop at c"));
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "stop at c");
}

// A tree wider than the walk holds handles for: with the process allowed
// fewer handles than the tree has directories, the walk still meets every
// entry, in the same order, the directories past the held ones opened from
// the root when their turn comes.
TEST(DirectoryTree, WalksATreeWiderThanTheHandlesItMayHold) {
  TempDir tmp;
  constexpr int kWidth = 300;
  const auto named = [](int i) {
    const std::string digits = std::to_string(i);
    return "d" + std::string(3 - digits.size(), '0') + digits;
  };
  std::vector<std::string> expected{"enter "};
  for (int i = 0; i < kWidth; ++i) {
    const std::string name = named(i);
    fs::create_directories(tmp / (name + "/s"));
    plant_text(tmp / (name + "/s/f"), "f");
    expected.push_back(name);
  }
  for (int i = kWidth - 1; i >= 0; --i) {
    const std::string name = named(i);
    for (const std::string& each : {"enter " + name, name + "/s", "enter " + name + "/s", name + "/s/f"}) {
      expected.push_back(each);
    }
  }
  auto dir = open_dir_at(platform::posix_file_system(), tmp.path());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  const auto open_now = static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  limit.rlim_cur = std::min<rlim_t>(saved.rlim_cur, open_now + platform::kWalkHeldDirectories + 32);
  ASSERT_LT(limit.rlim_cur, open_now + kWidth);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<std::string> seen;
  auto walked = walk_seen(*dir, seen);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_EQ(seen, expected);
}

// A walk leaves unwalked the directories its caller says not to enter, and
// what it cannot read either ends it, named by the step, the place and the
// path from the root (the entry's for a look, the directory's otherwise),
// or is passed over while the walk goes on, as its caller asks.
TEST(DirectoryTree, LeavesWhatItIsToldToAndEndsOrGoesOnPastWhatItCannotRead) {
  TempDir tmp;
  plant_small_tree(tmp);
  plant_text(tmp / "a/e", "e");
  // More directories beside these than a walk holds open: the last ones
  // met are opened from the root on their turn.
  for (int i = 0; i < static_cast<int>(platform::kWalkHeldDirectories) + 2; ++i) {
    fs::create_directories(tmp / ("w/" + std::to_string(100 + i) + "/x"));
  }
  const std::string last_queued = "w/" + std::to_string(100 + platform::kWalkHeldDirectories + 1);
  const auto step_name = [](platform::TreeStep step) {
    switch (step) {
      case platform::TreeStep::open:
        return "open";
      case platform::TreeStep::list:
        return "list";
      case platform::TreeStep::look:
        return "look";
      default:
        return "?";
    }
  };
  // What the walk met beneath "a" and "c" and the last queued directory,
  // then how it ended.
  const auto walked = [&](platform::FileSystem& layer, platform::WalkFailures failures,
                          std::function<bool(const platform::TreeEntry&)> descend = {}) {
    std::string seen;
    platform::TreeWalk<std::string> walk;
    walk.visit = [&](const platform::TreeEntry& entry) -> std::expected<void, std::string> {
      const std::string_view relative = entry.relative;
      if (!relative.starts_with("w/") || relative.starts_with(last_queued)) seen += std::string(relative) + " ";
      return {};
    };
    walk.descend = std::move(descend);
    walk.failed = [&](platform::TreeStep step, std::string_view where, std::string_view relative,
                      const platform::IoError& error) {
      return tamctl_test::with_d(fmt::format("{} {} ({}): {}", step_name(step), where, relative, error.reason()),
                                 tmp.path());
    };
    walk.failures = failures;
    auto dir = open_dir_at(layer, tmp.path());
    auto ended = platform::walk_tree(*dir, walk);
    return seen + (ended ? "end" : "! " + ended.error());
  };
  // The walk takes the last directory met first: "w", its last queued
  // directory (opened again from the root), then "c", then "a".
  const std::string q = last_queued;
  EXPECT_EQ(walked(platform::posix_file_system(), platform::WalkFailures::end),
            "a c w " + q + " " + q + "/x c/g a/b a/e a/b/f end");
  EXPECT_EQ(walked(platform::posix_file_system(), platform::WalkFailures::end,
                   [](const platform::TreeEntry& entry) { return entry.relative != "a"; }),
            "a c w " + q + " " + q + "/x c/g end");

  const std::string before_a = "a c w " + q + " " + q + "/x c/g ";
  const struct {
    const char* what;
    std::string failing;  // the operations that fail
    std::string ended;    // the walk that ends at the failure
    std::string went_on;  // the walk that passes over it
  } cases[] = {
      {"a directory that cannot be listed", "list " + tmp / "a/b",
       before_a + "a/b a/e ! list D/a/b (a/b): Input/output error", before_a + "a/b a/e end"},
      {"a directory that cannot be opened", "open directory " + tmp / "a/b",
       before_a + "a/b ! open D/a/b (a/b): Input/output error", before_a + "a/b a/e end"},
      {"an entry that cannot be looked at", "stat " + tmp / "a/e",
       before_a + "a/b ! look D/a (a/e): Input/output error", before_a + "a/b a/b/f end"},
      {"a queued directory that cannot be opened again", "open directory " + tmp / q,
       "a c w " + q + " ! open D/" + q + " (" + q + "): Input/output error", "a c w " + q + " c/g a/b a/e a/b/f end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FaultFileSystem faulty(platform::posix_file_system());
    faulty.fail_always(c.failing);
    EXPECT_EQ(walked(faulty, platform::WalkFailures::end), c.ended);
    EXPECT_EQ(walked(faulty, platform::WalkFailures::skip), c.went_on);
  }
}

// A tree's sync as its caller asks for it: which entries refuse it, whether
// files are flushed besides the directories, and the step and place of a
// failure, which each caller words its own way.
TEST(DirectoryTree, SyncsATreeAsItsCallerAsksAndSaysWhereItStopped) {
  const struct {
    const char* what;
    void (*plant)(const TempDir&);
    platform::SyncFiles files;
    platform::SyncRefuses refuses;
    std::string fail;  // an operation of the layer that fails, on a path beneath the temporary directory
    std::string outcome;
  } cases[] = {
      {"directories only", [](const TempDir&) {}, platform::SyncFiles::no, platform::SyncRefuses::all_but_regular, "",
       "ok: fsync dir D/t, fsync dir D/t/a, fsync dir D/t/e"},
      {"files too", [](const TempDir&) {}, platform::SyncFiles::yes, platform::SyncRefuses::links, "",
       "ok: fsync D/t/a/f, fsync D/t/g, fsync dir D/t, fsync dir D/t/a, fsync dir D/t/e"},
      {"a second link flushed as a file", [](const TempDir& t) { fs::create_hard_link(t / "t/g", t / "t/twin"); },
       platform::SyncFiles::yes, platform::SyncRefuses::links, "",
       "ok: fsync D/t/a/f, fsync D/t/g, fsync D/t/twin, fsync dir D/t, fsync dir D/t/a, fsync dir D/t/e"},
      {"a second link refused", [](const TempDir& t) { fs::create_hard_link(t / "t/g", t / "t/twin"); },
       platform::SyncFiles::no, platform::SyncRefuses::all_but_regular, "", "refuse at D/t/g (g)"},
      {"a link refused", [](const TempDir& t) { fs::create_symlink("f", t / "t/a/link"); }, platform::SyncFiles::yes,
       platform::SyncRefuses::links, "", "refuse at D/t/a/link (a/link)"},
      {"a special entry is no file to flush", [](const TempDir& t) { ::mkfifo((t / "t/pipe").c_str(), 0600); },
       platform::SyncFiles::yes, platform::SyncRefuses::links, "",
       "file_open at D/t/pipe: open D/t/pipe: not a regular file"},
      {"a file's flush fails", [](const TempDir&) {}, platform::SyncFiles::yes, platform::SyncRefuses::links,
       "fsync t/g", "file_sync at D/t/g: fsync D/t/g: Input/output error"},
      {"a directory's sync fails", [](const TempDir&) {}, platform::SyncFiles::no, platform::SyncRefuses::links,
       "fsync dir t/a", "dir_sync at D/t/a: fsync dir D/t/a: Input/output error"},
      {"a directory cannot be listed", [](const TempDir&) {}, platform::SyncFiles::no, platform::SyncRefuses::links,
       "list t/a", "list at D/t/a: list D/t/a: Input/output error"},
  };
  constexpr const char* kSteps[] = {"open", "list", "look", "refuse", "file_open", "file_sync", "dir_sync"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    fs::create_directories(tmp / "t/a");
    fs::create_directories(tmp / "t/e");
    plant_text(tmp / "t/a/f", "f");
    plant_text(tmp / "t/g", "g");
    c.plant(tmp);
    platform::FaultFileSystem layer(platform::posix_file_system());
    auto dir = open_dir_at(layer, tmp / "t");
    layer.reset();
    if (const auto space = c.fail.rfind(' '); !c.fail.empty()) {
      layer.fail_always(c.fail.substr(0, space + 1) + tmp / c.fail.substr(space + 1), EIO);
    }
    auto synced = platform::sync_tree(*dir, c.files, c.refuses);
    std::string shown;
    if (synced) {
      std::vector<std::string> syncs;
      for (const auto& op : layer.operations()) {
        if (op.starts_with("fsync ")) syncs.push_back(tamctl_test::with_d(op, tmp.path()));
      }
      std::sort(syncs.begin(), syncs.end());
      shown = "ok:";
      for (const auto& each : syncs) shown += (shown == "ok:" ? " " : ", ") + each;
    } else {
      const auto& failure = synced.error();
      shown =
          std::string(kSteps[static_cast<int>(failure.step)]) + " at " + tamctl_test::with_d(failure.where, tmp.path());
      if (failure.step == platform::TreeStep::refuse) {
        shown += " (" + failure.relative + ")";
      } else {
        shown += ": " + tamctl_test::with_d(failure.error.message(), tmp.path());
      }
    }
    EXPECT_EQ(shown, c.outcome);
  }
}

TEST(DirectoryTree, RemovesATreeAndTheLinksInItWithoutEnteringThem) {
  TempDir tmp;
  fs::create_directory(tmp / "outside");
  plant_text(tmp / "outside/keep", "keep");
  fs::create_directories(tmp / "t/a/b/c");
  plant_text(tmp / "t/a/b/c/f", "f");
  fs::create_directory_symlink(tmp / "outside", tmp / "t/a/into-outside");
  fs::create_hard_link(tmp / "outside/keep", tmp / "t/twin");
  ASSERT_EQ(::mkfifo((tmp / "t/a/fifo").c_str(), 0600), 0);
  plant_text(tmp / "single", "s");
  fs::create_symlink(tmp / "outside", tmp / "top-link");
  auto dir = open_dir_at(platform::posix_file_system(), tmp.path());
  EXPECT_EQ(layer_outcome(platform::remove_tree(*dir, "t"), tmp), "ok");
  EXPECT_EQ(layer_outcome(platform::remove_tree(*dir, "single"), tmp), "ok");
  EXPECT_EQ(layer_outcome(platform::remove_tree(*dir, "top-link"), tmp), "ok");
  EXPECT_EQ(layer_outcome(platform::remove_tree(*dir, "t"), tmp), "not_found: stat D/t: No such file or directory");
  auto names = dir->list();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"outside"});
  EXPECT_EQ(read_text(tmp / "outside/keep"), "keep");
}

// The power-loss model must see an fsync made through an opened file, and
// must lose a move between directories that neither synced.
TEST(PowerLossModel, KnowsFilesSyncedThroughAnOpenHandleAndMovesBetweenDirectories) {
  TempDir tmp;
  fs::create_directory(tmp / "a");
  fs::create_directory(tmp / "b");
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto top = open_dir_at(faulty, tmp.path());
  auto a = open_dir_at(faulty, tmp / "a");
  auto b = open_dir_at(faulty, tmp / "b");
  for (const char* name : {"synced", "unsynced"}) {
    auto file = a->create_file(name);
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::write_all(**file, "bytes"));
    ASSERT_TRUE((*file)->close());
  }
  auto reopened = a->open_file("synced", platform::FileAccess::write);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE((*reopened)->sync());
  ASSERT_TRUE(a->sync());
  ASSERT_TRUE(a->move_to("synced", *b, "moved", Overwrite::no));
  ASSERT_TRUE(faulty.simulate_power_loss());
  // The move was never made durable: the file is back where it was, whole.
  EXPECT_EQ(read_text(tmp / "a/synced"), "bytes");
  EXPECT_FALSE(fs::exists(tmp / "b/moved"));
  EXPECT_EQ(read_text(tmp / "a/unsynced"), "");

  auto a2 = open_dir_at(faulty, tmp / "a");
  auto b2 = open_dir_at(faulty, tmp / "b");
  ASSERT_TRUE(a2->move_to("synced", *b2, "moved", Overwrite::no));
  ASSERT_TRUE(b2->sync());
  ASSERT_TRUE(a2->sync());
  ASSERT_TRUE(faulty.simulate_power_loss());
  EXPECT_FALSE(fs::exists(tmp / "a/synced"));
  EXPECT_EQ(read_text(tmp / "b/moved"), "bytes");
}

}  // namespace
