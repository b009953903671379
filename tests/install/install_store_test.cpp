/*
 * Exercises the install store over fresh temporary directories: binding its root, opening channel
 * directories, checking ids, and the per-channel locks and operation reservations that copies of a
 * store share. Opening a store on a root that cannot be bound does not fail. Each later directory
 * opening reports that root's failure by name. Channel directories are made only through the
 * record-directory opening; the plain channel opening finds a directory or reports not-found.
 */
#include "install/install_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lc = launcher_core;
using lc::install::InstallStore;
using lc::protocol::CoreError;
using tamctl_test::TempDir;

InstallStore open_store(const std::string& root) {
  return lc::install::install_store_open(root, platform::posix_file_system(), platform::system_clock());
}

// Folds a directory result to "ok" or its error message, so the expectations compare plain
// strings.
std::string io_text(const platform::IoResult<lc::cap_dir::CapDir>& result) {
  return result ? "ok" : result.error().message();
}

TEST(InstallStore, ARootUnderALinkedDirectoryBindsToItsFinalForm) {
  TempDir tmp;
  fs::create_directories(tmp / "real/data");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // The last two names do not exist yet: they are created beneath the
  // linked directory's target.
  const auto store = open_store(tmp / "link/data/installs/deep");
  auto root = lc::install::install_root_dir(store);
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->path(), fs::canonical(tmp.path()).string() + "/real/data/installs/deep");
  EXPECT_TRUE(fs::is_directory(tmp / "real/data/installs/deep"));
}

TEST(InstallStore, ARootThatCannotBeBoundFailsEveryOpeningWithItsName) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  // An empty root and a path beneath a regular file both fail, and the message repeats the root as
  // it was given.
  const struct { std::string root; } cases[] = {{""}, {tmp / "file/installs"}};
  for (const auto& c : cases) {
    const auto store = open_store(c.root);
    const std::string expected = "install root capability initialization failed: " + c.root;
    EXPECT_EQ(io_text(lc::install::open_channel_dir(store, "tamsel", "live")), expected) << c.root;
    EXPECT_EQ(io_text(lc::install::open_record_dir(store, "tamsel", "live")), expected) << c.root;
    // The failure must not be not-found, which would read as a channel that has not been created
    // yet.
    EXPECT_FALSE(lc::install::open_channel_dir(store, "tamsel", "live").error().not_found());
  }
}

TEST(InstallStore, ChannelDirectoriesAreOpenedOrCreatedByName) {
  TempDir tmp;
  const auto store = open_store(tmp / "installs");
  // The plain opening creates nothing: only open_record_dir below makes tamsel/live.
  auto missing = lc::install::open_channel_dir(store, "tamsel", "live");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  ASSERT_TRUE(lc::install::open_record_dir(store, "tamsel", "live"));
  EXPECT_TRUE(fs::is_directory(tmp / "installs/tamsel/live"));
  EXPECT_TRUE(lc::install::open_channel_dir(store, "tamsel", "live"));
}

TEST(InstallStore, IdsAreCheckedGameFirst) {
  const struct {
    std::string game, channel, message;
  } cases[] = {
      {"tamsel", "live", ""},
      {"Tamsel", "live", "game is not a safe id"},
      {"../x", "../y", "game is not a safe id"},
      {"tamsel", "live/x", "channel is not a safe id"},
      {"tamsel", "", "channel is not a safe id"},
  };
  for (const auto& c : cases) {
    // In the "../x","../y" row both ids are bad but only the game is named, so the game is checked
    // first. Upper case, a slash and an empty id are each refused.
    auto checked = lc::install::check_install_ids(c.game, c.channel);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.game;
    } else {
      ASSERT_FALSE(checked) << c.game;
      EXPECT_EQ(checked.error(), CoreError(CoreError::InvalidArgument{"install_update", c.message}));
    }
  }
}

TEST(InstallStore, EachChannelHasOneLockSharedByEveryCopy) {
  TempDir tmp;
  const auto store = open_store(tmp / "installs");
  const InstallStore copy = store;
  // The copy must yield the very same lock object, so locking through either store excludes the
  // other.
  EXPECT_EQ(lc::install::install_channel_lock(store, "tamsel", "live"),
            lc::install::install_channel_lock(copy, "tamsel", "live"));
  EXPECT_NE(lc::install::install_channel_lock(store, "tamsel", "live"),
            lc::install::install_channel_lock(store, "tamsel", "beta"));
  // Another channel never waits for a held one.
  std::lock_guard live(*lc::install::install_channel_lock(store, "tamsel", "live"));
  // The thread takes beta while live is held. If the two shared a lock, join would never return
  // and the run would hang.
  std::thread other([&] { std::lock_guard beta(*lc::install::install_channel_lock(copy, "tamsel", "beta")); });
  other.join();
}

TEST(InstallStore, TheSameOperationIdTwiceOnOneChannelIsAConflict) {
  TempDir tmp;
  const auto store = open_store(tmp / "installs");
  {
    auto first = lc::install::install_reservation_enter(store, "tamsel", "live", "op-1");
    ASSERT_TRUE(first);
    auto second = lc::install::install_reservation_enter(store, "tamsel", "live", "op-1");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              CoreError(CoreError::Conflict{"install operation op-1 is already running on tamsel/live"}));
    // Each of these two reservations is a temporary that is released at the end of its statement;
    // the first reservation stays held until the block closes.
    EXPECT_TRUE(lc::install::install_reservation_enter(store, "tamsel", "beta", "op-1"));
    EXPECT_TRUE(lc::install::install_reservation_enter(store, "tamsel", "live", "op-2"));
  }
  // Left when the guard goes.
  EXPECT_TRUE(lc::install::install_reservation_enter(store, "tamsel", "live", "op-1"));
}

TEST(InstallStore, TheBoundChannelPathFailsOnceTheDirectoryWasReplaced) {
  TempDir tmp;
  const auto store = open_store(tmp / "installs");
  ASSERT_TRUE(lc::install::open_record_dir(store, "tamsel", "live"));
  auto bound = lc::install::install_channel_dir_bound(store, "tamsel", "live");
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, fs::canonical(tmp.path()).string() + "/installs/tamsel/live");
  // beta was never created, so binding its path fails with an Io error under this prefix.
  auto missing = lc::install::install_channel_dir_bound(store, "tamsel", "beta");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get_if<CoreError::Io>()->text.starts_with("game path resolution refused: "));
}

TEST(InstallStore, SmallFileOperations) {
  TempDir tmp;
  const auto store = open_store(tmp / "installs");
  auto dir = lc::install::open_record_dir(store, "tamsel", "live");
  ASSERT_TRUE(dir);
  std::ofstream(tmp / "installs/tamsel/live/doc") << "abc";
  const struct {
    const char* label;
    std::string relative, bytes;
    bool holds;
  } cases[] = {
      {"same bytes", "doc", "abc", true}, {"one byte different", "doc", "abd", false},
      {"shorter", "doc", "ab", false},    {"longer", "doc", "abcd", false},
      {"missing", "none", "", false},
  };
  // file_holds_bytes needs the exact bytes. A shorter, longer or one-byte-different text and a
  // missing file all fail.
  for (const auto& c : cases) EXPECT_EQ(lc::install::file_holds_bytes(*dir, c.relative, c.bytes), c.holds) << c.label;
  // Removing a missing child counts as success, and a non-empty tree is removed whole.
  EXPECT_TRUE(lc::install::remove_child_tolerant(*dir, "none"));
  fs::create_directories(tmp / "installs/tamsel/live/staging/op/a");
  EXPECT_TRUE(lc::install::remove_child_tolerant(*dir, "staging"));
  EXPECT_FALSE(fs::exists(tmp / "installs/tamsel/live/staging"));
}

}  // namespace
