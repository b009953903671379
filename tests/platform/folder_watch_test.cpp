// The system's folder watch: every change that can take a path away from
// the folder, or the folder's entries away from it, is reported; changes
// beside the folders above it are not.
#include "platform/folder_watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Each case builds a fresh tree top/a/b/root holding the entry lock and watches root. take_changes
// is expected to be false before the action, to be c.reported just after it, and then false again,
// so a change is reported once and taking it clears it.
TEST(FolderWatch, ReportsEveryChangeAtOrAboveTheFolderOnceAndNothingElse) {
  const struct {
    const char* name;
    std::function<void(const fs::path& top)> act;
    bool reported;
  } cases[] = {
      {"entry created", [](const fs::path& top) { std::ofstream(top / "a/b/root/new"); }, true},
      {"entry removed", [](const fs::path& top) { fs::remove(top / "a/b/root/lock"); }, true},
      {"entry replaced",
       [](const fs::path& top) {
         std::ofstream(top / "a/b/root/lock.new");
         // Renaming over the existing entry swaps in a new file under the old name without any
         // separate removal step.
         fs::rename(top / "a/b/root/lock.new", top / "a/b/root/lock");
       },
       true},
      {"entry renamed away", [](const fs::path& top) { fs::rename(top / "a/b/root/lock", top / "a/b/lock"); }, true},
      {"entry made unreadable", [](const fs::path& top) { fs::permissions(top / "a/b/root/lock", fs::perms::none); },
       true},
      {"folder renamed", [](const fs::path& top) { fs::rename(top / "a/b/root", top / "a/b/moved"); }, true},
      {"folder removed", [](const fs::path& top) { fs::remove_all(top / "a/b/root"); }, true},
      {"folder above renamed", [](const fs::path& top) { fs::rename(top / "a", top / "moved"); }, true},
      {"folder three above renamed", [](const fs::path& top) { fs::rename(top, top.string() + ".moved"); }, true},
      {"entry beside a folder above created", [](const fs::path& top) { std::ofstream(top / "a/b/other"); }, false},
      {"entry of an entry written", [](const fs::path& top) { std::ofstream(top / "a/b/root/lock") << "x"; }, false},
  };
  for (const auto& c : cases) {
    // A new temporary directory per case keeps the changes from one case out of the next case's
    // watch.
    tamctl_test::TempDir tmp;
    const fs::path top = tmp / "top";
    fs::create_directories(top / "a/b/root");
    std::ofstream(top / "a/b/root/lock");
    auto watch = platform::watch_folder((top / "a/b/root").string());
    ASSERT_TRUE(watch) << c.name << ": " << watch.error().message();
    // A non-negative readable_descriptor lets callers wait on the watch with poll or select.
    EXPECT_GE((*watch)->readable_descriptor(), 0) << c.name;
    // The setup before the watch existed must leave nothing pending.
    EXPECT_EQ((*watch)->take_changes(), false) << c.name;

    c.act(top);
    // Writing into an existing entry, or creating a file beside an ancestor, must come out false.
    EXPECT_EQ((*watch)->take_changes(), c.reported) << c.name;
    EXPECT_EQ((*watch)->take_changes(), false) << c.name;
  }
}

// A missing path is reported as not_found, and a path naming a regular file as not_a_directory.
TEST(FolderWatch, AFolderThatIsNotThereOrNoFolderCannotBeWatched) {
  tamctl_test::TempDir tmp;
  std::ofstream(tmp / "file");
  auto missing = platform::watch_folder(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  auto file = platform::watch_folder(tmp / "file");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().not_a_directory()) << file.error().message();
}

}  // namespace
