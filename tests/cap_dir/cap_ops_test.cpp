// The capability operations beyond the single entry of the matrix: nested
// paths, parents created on the way, walks over whole trees and links
// buried inside them.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_folders.hpp"
#include "cap_dir/cap_move.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace cd = launcher_core::cap_dir;
namespace fs = std::filesystem;
using tamctl_test::read_text;
using tamctl_test::TempDir;

// Writes text to the path in binary mode, replacing any content; the stream closes at the end of
// the statement.
void plant_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test holds tmp/d as d_, next to an outside directory with a keep file that shows no
// operation reaches past d. The umask is cleared so permission checks see the requested modes, and
// it is restored in TearDown.
class CapOps : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(0);
    fs::create_directory(tmp_ / "d");
    fs::create_directory(tmp_ / "outside");
    plant_text(tmp_ / "outside/keep", "keep");
    auto bound = cd::cap_bind_path(platform::posix_file_system(), tmp_ / "d");
    ASSERT_TRUE(bound) << bound.error().message();
    d_.emplace(std::move(*bound));
  }
  void TearDown() override { ::umask(old_umask_); }

  // Absolute path of a name under the held directory, for checks made through std::filesystem.
  std::string d(const std::string& relative) const { return tmp_ / ("d/" + relative); }
  // Failure text with the held directory shown as D.
  std::string failure(const platform::IoError& error) const { return tamctl_test::shown_failure(error, d_->path()); }
  template <class T>
  std::string outcome(const platform::IoResult<T>& result) const {
    return result ? "ok" : failure(result.error());
  }

  TempDir tmp_;
  std::optional<cd::CapDir> d_;
  mode_t old_umask_ = 0;
};

// Either slash or backslash separates, and missing parents are made with 0700. A new file defaults
// to 0600 but takes an explicit mode such as 0755. An existing file is a staging collision, and an
// escaping path is refused.
TEST_F(CapOps, CreatingANewFileMakesItsParentsPrivately) {
  auto file = cd::cap_create_new_file(*d_, "a\\b/c.txt");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(platform::write_all(**file, "staged"));
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(read_text(d("a/b/c.txt")), "staged");
  EXPECT_EQ(fs::status(d("a")).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(d("a/b")).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(d("a/b/c.txt")).permissions(), fs::perms(0600));

  auto executable = cd::cap_create_new_file(*d_, "bin/java", 0755);
  ASSERT_TRUE(executable);
  EXPECT_EQ(fs::status(d("bin/java")).permissions(), fs::perms(0755));
  EXPECT_EQ(outcome(cd::cap_create_new_file(*d_, "a/b/c.txt")), "already_exists: staging collision at D/a/b/c.txt");
  EXPECT_EQ(outcome(cd::cap_create_new_file(*d_, "../x")), "invalid_input: artifact path escapes its root: ../x");
}

TEST_F(CapOps, SingleNameOperationsRefuseAPath) {
  // Operations on a single child refuse any separator or an empty name. Removing a missing child
  // succeeds, and .. is refused at its stat. The keep file checked afterwards shows nothing
  // outside d was touched.
  const struct {
    const char* op;
    std::string got;
    std::string expected;
  } cases[] = {
      {"child dir", outcome(cd::cap_open_child_dir(*d_, "a/b")), "invalid_input: child dir must be a single name: a/b"},
      {"child dir", outcome(cd::cap_open_child_dir(*d_, "a\\b")),
       "invalid_input: child dir must be a single name: a\\b"},
      {"child dir", outcome(cd::cap_open_child_dir(*d_, "")), "invalid_input: child dir must be a single name: "},
      {"operation dir", outcome(cd::cap_open_operation_dir(*d_, "x\\y")),
       "invalid_input: operation dir must be a single name: x\\y"},
      {"remove child", outcome(cd::cap_remove_child(*d_, "a/b")),
       "invalid_input: child name must be a single name: a/b"},
      {"remove empty", outcome(cd::cap_remove_empty_child_dir(*d_, "")),
       "invalid_input: child name must be a single name: "},
      {"missing child dir", outcome(cd::cap_open_child_dir(*d_, "none")),
       "not_found: stat D/none: No such file or directory"},
      {"remove missing child", outcome(cd::cap_remove_child(*d_, "none")), "ok"},
      {"dot dot", outcome(cd::cap_remove_child(*d_, "..")), "invalid_input: stat D/..: not a single path component"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.op;
  EXPECT_TRUE(fs::exists(tmp_ / "outside/keep"));
}

// Each missing component of the relative path is made in turn; a regular file on the way stops the
// descent.
TEST_F(CapOps, OpenDirRelCreatesEachMissingComponent) {
  fs::create_directory(d("a"));
  auto dir = cd::cap_open_dir_rel(*d_, "a/b\\c");
  ASSERT_TRUE(dir);
  EXPECT_EQ(tamctl_test::with_d(dir->path(), d_->path()), "D/a/b/c");
  EXPECT_TRUE(fs::is_directory(d("a/b/c")));
  plant_text(d("a/f"), "x");
  EXPECT_EQ(outcome(cd::cap_open_dir_rel(*d_, "a/f/g")), "invalid_input: refusing non-directory at D/a/f");
}

// A folder made for a tree that is synced whole afterwards is not synced
// into its parent on its own: a power loss before the tree's sync takes it
// away. The tree's sync then makes every folder durable, each synced once,
// however many there are.
TEST(CapTreeSync, FoldersMadeForATreeAreDurableOnceTheTreeIsSynced) {
  // Seventy folders are made under t with synced_with_tree, and creating them must cause no
  // directory fsync. A later cap_sync_tree must sync d, t and each folder exactly once, which the
  // multiset checks by counting duplicates.
  TempDir tmp;
  fs::create_directory(tmp / "d");
  const std::vector<std::string> folders = [] {
    std::vector<std::string> made;
    for (int i = 0; i < 70; ++i) made.push_back(fmt::format("t/{:02}", i));  // more than one batch of syncs
    return made;
  }();
  // Each pass removes what the previous one left in t and wraps the real file system in a fresh
  // FaultFileSystem.
  for (const bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "the tree synced" : "no sync before the power loss");
    fs::remove_all(tmp / "d/t");
    platform::FaultFileSystem faulty(platform::posix_file_system());
    {
      auto d = cd::cap_bind_path(faulty, tmp / "d");
      ASSERT_TRUE(d);
      // Clears the operations recorded while binding, so only folder creation is inspected.
      faulty.reset();
      for (const std::string& folder : folders) {
        ASSERT_TRUE(cd::cap_open_dir_rel(*d, folder, cd::NewDirs::synced_with_tree)) << folder;
      }
      for (const std::string& operation : faulty.operations()) {
        EXPECT_FALSE(operation.starts_with("fsync dir")) << operation;
      }
      if (synced) {
        faulty.reset();
        ASSERT_TRUE(cd::cap_sync_tree(*d));
        std::multiset<std::string> syncs;
        for (const std::string& operation : faulty.operations()) {
          // substr(10) drops the ten characters of the fsync dir prefix, including its trailing
          // space, leaving the synced path.
          if (operation.starts_with("fsync dir ")) syncs.insert(operation.substr(10));
        }
        std::multiset<std::string> expected = {tmp / "d", tmp / "d/t"};
        for (const std::string& folder : folders) expected.insert(tmp / ("d/" + folder));
        EXPECT_EQ(syncs, expected);
      }
    }
    // After the simulated power loss, t and its last folder survive only in the pass that synced
    // the tree.
    ASSERT_TRUE(faulty.simulate_power_loss());
    EXPECT_EQ(fs::exists(tmp / "d/t/69"), synced);
    EXPECT_EQ(fs::exists(tmp / "d/t"), synced);
  }
}

// A cursor opens a folder once for the run of names in it, and again only
// when a name lies elsewhere; a missing folder is refused as a descent
// refuses it, or made.
TEST(CapFolderCursor, OpensEachFolderOnceForItsRunOfNames) {
  TempDir tmp;
  fs::create_directories(tmp / "d/a/b");
  fs::create_directories(tmp / "d/c");
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto d = cd::cap_bind_path(faulty, tmp / "d");
  ASSERT_TRUE(d);
  cd::FolderCursor existing(*d, cd::FolderCursor::Missing::refused);
  faulty.reset();
  std::vector<std::string> seen;
  // a/b/x to a/b/z share one folder, so it is opened once for them. c/x lies elsewhere, and a/b/w
  // opens a and a/b again, which makes the five opens counted below.
  for (const char* name : {"top", "a/b/x", "a/b/y", "a/b/z", "c/x", "a/b/w"}) {
    auto at = existing.at(name);
    ASSERT_TRUE(at) << name;
    seen.push_back(tamctl_test::with_d(at->folder->child_path(at->name), tmp / "d"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"D/top", "D/a/b/x", "D/a/b/y", "D/a/b/z", "D/c/x", "D/a/b/w"}));
  std::size_t opened = 0;
  for (const std::string& operation : faulty.operations()) opened += operation.starts_with("open directory ");
  EXPECT_EQ(opened, 5u) << "a, a/b; c; a, a/b again";
  // With Missing::refused a missing folder fails as a descent does. With made_with_tree the same
  // kind of path has its folders created.
  auto missing = existing.at("e/f");
  ASSERT_FALSE(missing);
  EXPECT_EQ(tamctl_test::shown_failure(missing.error(), tmp / "d"), "not_found: no regular directory at D/e");

  cd::FolderCursor making(*d, cd::FolderCursor::Missing::made_with_tree);
  ASSERT_TRUE(making.at("e/f/g"));
  EXPECT_TRUE(fs::is_directory(tmp / "d/e/f"));
}

// Overwrite::no refuses an existing destination, and a missing destination folder is not made.
// With Overwrite::yes the file replaces the old one and the source is gone, so a further move
// reports the source missing.
TEST_F(CapOps, MovesAcrossDirectoriesAndReplacesOnlyWhenAsked) {
  fs::create_directories(d("from/x"));
  fs::create_directories(d("to/y"));
  plant_text(d("from/x/f"), "new");
  plant_text(d("to/y/f"), "old");
  auto to = cd::cap_open_child_dir(*d_, "to");
  ASSERT_TRUE(to);
  EXPECT_EQ(outcome(cd::cap_move_file(*d_, "from/x/f", *to, "y/f", platform::Overwrite::no)),
            "already_exists: refusing to move onto non-replaceable destination at D/to/y/f");
  EXPECT_EQ(outcome(cd::cap_move_file(*d_, "from/x/f", *to, "missing/f", platform::Overwrite::yes)),
            "not_found: no regular directory at D/to/missing");
  EXPECT_EQ(outcome(cd::cap_move_file(*d_, "from/x/f", *to, "y/f", platform::Overwrite::yes)), "ok");
  EXPECT_EQ(read_text(d("to/y/f")), "new");
  EXPECT_FALSE(fs::exists(d("from/x/f")));
  EXPECT_EQ(outcome(cd::cap_move_file(*d_, "from/x/f", *to, "y/g", platform::Overwrite::no)),
            "not_found: stat D/from/x/f: No such file or directory");
}

// Depth-first, the directory met last walked first, each directory's
// entries in byte order; directories themselves are not listed.
TEST_F(CapOps, WalksTheTreeInItsOwnOrder) {
  // An empty tree lists nothing. In the full tree only b/y, a/x and a/b/c.txt are files; both
  // names of the hard-linked file and the symlink go to others, and the empty folder does not
  // appear.
  auto empty = cd::cap_walk_tree(*d_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(fmt::format("{} {}", empty->files, empty->others), "[] []");

  fs::create_directories(d("a/b"));
  plant_text(d("a/b/c.txt"), "c");
  auto single = cd::cap_walk_tree(*d_);
  ASSERT_TRUE(single);
  EXPECT_EQ(fmt::format("{} {}", single->files, single->others), R"(["a/b/c.txt"] [])");

  plant_text(d("top.txt"), "t");
  fs::create_directories(d("b/empty"));
  plant_text(d("b/y"), "y");
  plant_text(d("a/x"), "x");
  fs::create_symlink("../../outside", d("a/b/link"));
  fs::create_hard_link(d("top.txt"), d("b/twin"));
  auto full = cd::cap_walk_tree(*d_);
  ASSERT_TRUE(full);
  EXPECT_EQ(fmt::format("{} {}", full->files, full->others),
            R"(["b/y", "a/x", "a/b/c.txt"] ["top.txt", "b/twin", "a/b/link"])");
}

// Names come back in byte order, with the invalid byte replaced.
TEST_F(CapOps, ANameThatIsNotUtf8IsListedWithReplacementCharacters) {
  plant_text(d("ok"), "");
  plant_text(d("bad\xff"), "");
  auto names = cd::cap_list_names(*d_);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"bad\xEF\xBF\xBD", "ok"}));
}

// A link buried inside a tree is removed as the link: the tree it points
// into stays whole.
TEST_F(CapOps, RemovingATreeNeverEntersTheLinksInIt) {
  // to-keep links to a file outside d, so syncing the tree stops there. Removing the tree deletes
  // both links themselves and leaves outside/keep whole, and a second removal reports not_found.
  fs::create_directories(d("t/deep/deeper"));
  plant_text(d("t/deep/deeper/f"), "f");
  fs::create_directory_symlink(tmp_ / "outside", d("t/deep/to-outside"));
  fs::create_symlink(tmp_ / "outside/keep", d("t/to-keep"));
  EXPECT_EQ(outcome(cd::cap_sync_tree(*d_)), "invalid_input: refusing to sync past non-regular entry at D/t/to-keep");
  EXPECT_EQ(outcome(cd::cap_remove_tree_rel(*d_, "t")), "ok");
  EXPECT_FALSE(fs::exists(d("t")));
  EXPECT_EQ(read_text(tmp_ / "outside/keep"), "keep");
  EXPECT_EQ(outcome(cd::cap_remove_tree_rel(*d_, "t")), "not_found: stat D/t: No such file or directory");

  fs::create_directories(d("op/sub"));
  plant_text(d("op/sub/f"), "f");
  // Opening op as an operation directory gives it back empty, even though it held a folder and a
  // file.
  auto fresh = cd::cap_open_operation_dir(*d_, "op");
  ASSERT_TRUE(fresh);
  auto names = cd::cap_list_names(*fresh);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

// cap_rename_rel moves between subdirectories of the held directory. Both paths go through
// artifact path parsing, so escaping or drive-absolute names are refused.
TEST_F(CapOps, RenamesWithinTheHeldDirectoryAcrossSubdirectories) {
  fs::create_directories(d("a"));
  fs::create_directories(d("b"));
  plant_text(d("a/f"), "f");
  EXPECT_EQ(outcome(cd::cap_rename_rel(*d_, "a/f", "b/g")), "ok");
  EXPECT_EQ(read_text(d("b/g")), "f");
  EXPECT_EQ(outcome(cd::cap_rename_rel(*d_, "b/g", "../g")), "invalid_input: artifact path escapes its root: ../g");
  EXPECT_EQ(outcome(cd::cap_rename_rel(*d_, "C:\\g", "b/g")), "invalid_input: absolute artifact path rejected: C:\\g");
}

// Only a missing component reads as "no regular directory": a component
// that could not be looked at is reported as what went wrong, so no caller
// mistakes a failing disk for an absent file.
TEST_F(CapOps, DescendingPassesOnAFailureToLookAtAComponent) {
  fs::create_directories(d("a"));
  plant_text(d("a/f"), "f");
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto held = cd::cap_bind_path(faulty, tmp_ / "d");
  ASSERT_TRUE(held);
  faulty.reset();
  // A clean run records the operations, so the position of the stat of a can be found.
  ASSERT_TRUE(cd::cap_descend_parent(*held, "a/f"));
  const auto ops = faulty.operations();
  const auto stat_a = std::find(ops.begin(), ops.end(), "stat " + d("a"));
  ASSERT_NE(stat_a, ops.end());
  faulty.reset();
  // Arms an EIO failure at the position the stat of a held in the clean run, so that stat fails.
  faulty.arm({static_cast<std::size_t>(stat_a - ops.begin()) + 1, platform::FaultFileSystem::FaultKind::fail, EIO});
  EXPECT_EQ(outcome(cd::cap_descend_parent(*held, "a/f")), "other: stat D/a: Input/output error");
  // A folder that does not exist still reports no regular directory.
  EXPECT_EQ(outcome(cd::cap_descend_parent(*held, "b/f")), "not_found: no regular directory at D/b");
}

}  // namespace
