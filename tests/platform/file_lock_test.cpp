/*
 * Checks Directory::lock_file and Directory::record_lock_file against locks taken from outside
 * this process, either by running the flock(1) command or by holding a
 * platform::ForeignRecordLock. Each test gets a fresh temporary directory, which SetUp opens as a
 * Directory handle. Every lock is taken by name relative to that handle. The flock-family tests
 * cover exclusion between shared and exclusive locks, refusal without waiting, and detection
 * through still_at_path that the locked file was removed or replaced. Both families must refuse
 * symlinks, hard links and special files without touching their targets, while the record-lock
 * tests also show that the record lock is separate from the flock and belongs to its handle.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.hpp"
#include "platform/testing/foreign_record_lock.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::LockMode;
using platform::LockWait;
using tamctl_test::TempDir;

class FileLocks : public ::testing::Test {
 protected:
  // A fatal ASSERT in SetUp stops gtest from running the test body, so every test body can use
  // dir_ without a null check.
  void SetUp() override {
    auto opened = platform::posix_file_system().open_directory(tmp_.path());
    ASSERT_TRUE(opened);
    dir_ = std::move(*opened);
  }
  // What flock(1), a separate process, can take without waiting.
  int flock_from_outside(const char* mode) {
    // flock(1) with -n exits 1 when the lock is not free at once; otherwise it runs `true` and
    // exits 0. These are the only two results the tests compare against.
    return tamctl_test::run_to_exit({"flock", mode, "-n", tmp_ / "x.lock", "true"});
  }

  // tmp_ is declared before dir_, so members are destroyed in reverse order: the directory handle
  // closes before the temporary tree is deleted.
  TempDir tmp_;
  std::unique_ptr<platform::Directory> dir_;
};

TEST_F(FileLocks, ExclusiveExcludesOtherProcessesUntilReleased) {
  auto lock = dir_->lock_file("x.lock", LockMode::exclusive, LockWait::no_wait);
  ASSERT_TRUE(lock) << lock.error().message();
  // The lock file is created with mode 0600; a umask could only narrow this, so the exact
  // comparison also shows no group or other bits were asked for.
  EXPECT_EQ(fs::status(tmp_ / "x.lock").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(flock_from_outside("-x"), 1);
  EXPECT_EQ(flock_from_outside("-s"), 1);
  ASSERT_TRUE((*lock)->release());
  // release() drops the lock while the lock object still lives, so an outside exclusive taker now
  // gets it.
  EXPECT_EQ(flock_from_outside("-x"), 0);
}

TEST_F(FileLocks, SharedLocksCoexistAndExcludeWriters) {
  auto first = dir_->lock_file("x.lock", LockMode::shared, LockWait::no_wait);
  auto second = dir_->lock_file("x.lock", LockMode::shared, LockWait::no_wait);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(flock_from_outside("-s"), 0);
  EXPECT_EQ(flock_from_outside("-x"), 1);
  // Two shared locks coexist with each other, yet an exclusive request from this same process is
  // refused. So each lock_file call holds its own lock rather than one lock per process that could
  // be upgraded.
  auto writer = dir_->lock_file("x.lock", LockMode::exclusive, LockWait::no_wait);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().code, EWOULDBLOCK);
  // The error message is "lock <full path>: " followed by the system's text for the errno.
  EXPECT_EQ(writer.error().message(), "lock " + (tmp_ / "x.lock") + ": Resource temporarily unavailable");
}

TEST_F(FileLocks, HeldByAnotherProcessFailsAtOnceWithoutWaiting) {
  // flock(1) forks to run sleep and, with -o, closes the lock's descriptor in that child, so only
  // the flock process holds the lock and killing it frees the lock.
  auto holder = tamctl_test::SpawnedChild::start({"flock", "-x", "-o", tmp_ / "x.lock", "sleep", "30"});
  // The child starts asynchronously, so the test polls until an outside probe sees the lock held
  // before trying its own.
  ASSERT_TRUE(tamctl_test::eventually([&] { return flock_from_outside("-x") == 1; }));
  auto lock = dir_->lock_file("x.lock", LockMode::exclusive, LockWait::no_wait);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().code, EWOULDBLOCK);
  holder.kill();
  // LockWait::wait is used so the test does not race the kernel's release of the killed holder's
  // lock.
  auto after = dir_->lock_file("x.lock", LockMode::exclusive, LockWait::wait);
  ASSERT_TRUE(after) << after.error().message();
}

TEST_F(FileLocks, NoticesWhenTheLockedFileIsRemovedOrReplaced) {
  auto lock = dir_->lock_file("x.lock", LockMode::exclusive, LockWait::no_wait);
  ASSERT_TRUE(lock);
  // still_at_path compares the held file with whatever the path names now.
  EXPECT_EQ((*lock)->still_at_path(), true);
  fs::remove(tmp_ / "x.lock");
  EXPECT_EQ((*lock)->still_at_path(), false);
  std::ofstream(tmp_ / "x.lock") << "";
  // The file recreated at the same path is a different file, so the answer stays false even though
  // the path exists again.
  EXPECT_EQ((*lock)->still_at_path(), false);
  // A newcomer locks the new file: the old lock no longer excludes anyone,
  // which is exactly what still_at_path lets the holder see.
  EXPECT_EQ(flock_from_outside("-x"), 0);
}

// The directory handle the lock was taken through still finds the file
// after its directory is moved; the path, which the next taker opens, does
// not.
TEST_F(FileLocks, NoticesWhenItsDirectoryIsMovedAwayOrReplaced) {
  fs::create_directory(tmp_ / "root");
  auto root = dir_->open_dir("root");
  ASSERT_TRUE(root);
  auto lock = (*root)->lock_file("x.lock", LockMode::exclusive, LockWait::no_wait);
  ASSERT_TRUE(lock);
  // path() joins the directory handle's path with the name the lock was taken under.
  EXPECT_EQ((*lock)->path(), tmp_ / "root/x.lock");

  fs::rename(tmp_ / "root", tmp_ / "moved");
  // Renaming the directory keeps the locked file reachable through the handle, but the path no
  // longer reaches it.
  EXPECT_EQ((*lock)->still_at_path(), false);
  fs::create_directory(tmp_ / "root");
  std::ofstream(tmp_ / "root/x.lock") << "";
  EXPECT_EQ((*lock)->still_at_path(), false);
  fs::remove_all(tmp_ / "root");
  // A regular file now sits where a directory of the path was expected, so the path cannot name
  // the locked file.
  std::ofstream(tmp_ / "root") << "";  // a file where the directory was
  EXPECT_EQ((*lock)->still_at_path(), false);

  fs::remove(tmp_ / "root");
  fs::rename(tmp_ / "moved", tmp_ / "root");
  // Moving the directory back makes the answer true again, so still_at_path is worked out anew on
  // each call rather than latched once it turns false.
  EXPECT_EQ((*lock)->still_at_path(), true);
}

TEST_F(FileLocks, RefusesLinksAndSpecialFilesAndLeavesTargetsAlone) {
  std::ofstream(tmp_ / "target") << "content";
  fs::create_symlink(tmp_ / "target", tmp_ / "link.lock");
  fs::create_hard_link(tmp_ / "target", tmp_ / "hard.lock");
  fs::create_symlink(tmp_ / "absent", tmp_ / "dangling.lock");
  // A FIFO is a special file that must be refused as not regular.
  ASSERT_EQ(::mkfifo((tmp_ / "fifo.lock").c_str(), 0600), 0);

  enum class Kind { link, special, hard_link };
  const struct {
    const char* name;
    std::string message;
    Kind kind;
  } cases[] = {
      {"link.lock", "open " + (tmp_ / "link.lock") + ": is a symbolic link", Kind::link},
      {"dangling.lock", "open " + (tmp_ / "dangling.lock") + ": is a symbolic link", Kind::link},
      {"fifo.lock", "open " + (tmp_ / "fifo.lock") + ": not a regular file", Kind::special},
      // A second name would put the lock on the other file's inode.
      {"hard.lock", "open " + (tmp_ / "hard.lock") + ": has more than one name (a hard link)", Kind::hard_link},
  };
  for (const auto& c : cases) {
    auto lock = dir_->lock_file(c.name, LockMode::exclusive, LockWait::no_wait);
    ASSERT_FALSE(lock) << c.name;
    EXPECT_EQ(lock.error().message(), c.message);
    // is_link holds only for the symbolic and dangling links, and is_hard_link only for the second
    // name.
    EXPECT_EQ(lock.error().is_link(), c.kind == Kind::link) << c.name;
    EXPECT_EQ(lock.error().is_hard_link(), c.kind == Kind::hard_link) << c.name;
    // while_locking is false in every case: each is refused when the file is opened, before any
    // lock is attempted.
    EXPECT_FALSE(lock.error().while_locking()) << c.name;
  }
  // Opening the dangling link did not create its target, so the link was not followed on create.
  EXPECT_FALSE(fs::exists(tmp_ / "absent"));
  // The shared target can still be locked from outside, so none of the refused names left a lock
  // on it.
  EXPECT_EQ(tamctl_test::run_to_exit({"flock", "-n", tmp_ / "target", "true"}), 0);
}

TEST_F(FileLocks, ExistingOnlyDoesNotCreate) {
  // existing_only makes a missing file a not_found error instead of creating it.
  auto lock = dir_->lock_file("x.lock", LockMode::exclusive, LockWait::no_wait, platform::LockCreate::existing_only);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().not_found());
  EXPECT_FALSE(fs::exists(tmp_ / "x.lock"));
}

// The record lock is the one a Java client's FileChannel.lock takes: it
// sees a traditional fcntl lock of another process, which a flock does not,
// and refuses at once rather than wait.
TEST_F(FileLocks, RecordLockSeesAnotherProcesssRecordLockThatAFlockDoesNot) {
  // The file has content so the test can later check that taking the record lock does not truncate
  // it.
  std::ofstream(tmp_ / "x.lock") << "held by the client";
  {
    // The client lives only inside this block; leaving the block releases its record lock.
    auto client = platform::ForeignRecordLock::hold(tmp_ / "x.lock");
    ASSERT_TRUE(client) << client.error().message();
    // Even with LockCreate::create and the file already present, the lock is refused as contended.
    // while_locking marks the failure as coming from the locking step, not from opening the file.
    auto refused = dir_->record_lock_file("x.lock", platform::LockCreate::create);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().contended());
    EXPECT_TRUE(refused.error().while_locking());
    EXPECT_EQ(refused.error().message(), "lock " + (tmp_ / "x.lock") + ": Resource temporarily unavailable");
    // The lock file of the other family is free all along.
    EXPECT_TRUE(dir_->lock_file("x.lock", LockMode::exclusive, LockWait::no_wait));
  }
  // Once the client is gone, existing_only finds the file and takes the lock.
  auto lock = dir_->record_lock_file("x.lock", platform::LockCreate::existing_only);
  ASSERT_TRUE(lock) << lock.error().message();
  std::ifstream in(tmp_ / "x.lock");
  // The contents survive both open and lock unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "held by the client");

  // Held by this process, through another handle or by another process's
  // record lock: both wait for the release.
  auto second = dir_->record_lock_file("x.lock", platform::LockCreate::create);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().contended());
  auto client = platform::ForeignRecordLock::hold(tmp_ / "x.lock");
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().contended());
  ASSERT_TRUE((*lock)->release());
  // After release, another process's record lock succeeds.
  EXPECT_TRUE(platform::ForeignRecordLock::hold(tmp_ / "x.lock"));
}

// The lock belongs to its handle: closing another handle of the same file
// in this process, which drops a traditional record lock, leaves it held.
TEST_F(FileLocks, RecordLockSurvivesAnotherCloseOfTheFileAndEndsWithItsHandle) {
  auto lock = dir_->record_lock_file("x.lock", platform::LockCreate::create);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(fs::status(tmp_ / "x.lock").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A newly created record-lock file is empty and has mode 0600.
  EXPECT_EQ(fs::file_size(tmp_ / "x.lock"), 0u);
  { std::ifstream(tmp_ / "x.lock").close(); }
  // After the close, another process is still refused: the lock survived closing a different
  // handle to the same file.
  EXPECT_FALSE(platform::ForeignRecordLock::hold(tmp_ / "x.lock"));
  // lock is a result that holds a pointer; reset() destroys the lock object, and destroying it
  // ends the lock.
  lock->reset();
  EXPECT_TRUE(platform::ForeignRecordLock::hold(tmp_ / "x.lock"));
}

// Applies the same refusals through record_lock_file with existing_only, where a missing name also
// fails with the system's "No such file or directory".
TEST_F(FileLocks, RecordLockRefusesWhatTheFlockRefuses) {
  std::ofstream(tmp_ / "target") << "content";
  fs::create_symlink(tmp_ / "target", tmp_ / "link.lock");
  fs::create_hard_link(tmp_ / "target", tmp_ / "hard.lock");
  ASSERT_EQ(::mkfifo((tmp_ / "fifo.lock").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"link.lock", "open " + (tmp_ / "link.lock") + ": is a symbolic link"},
      {"fifo.lock", "open " + (tmp_ / "fifo.lock") + ": not a regular file"},
      {"hard.lock", "open " + (tmp_ / "hard.lock") + ": has more than one name (a hard link)"},
      {"absent.lock", "open " + (tmp_ / "absent.lock") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto lock = dir_->record_lock_file(c.name, platform::LockCreate::existing_only);
    ASSERT_FALSE(lock) << c.name;
    EXPECT_EQ(lock.error().message(), c.message);
  }
  std::ifstream in(tmp_ / "target");
  // None of the refused opens changed the target the links point to.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
}

}  // namespace
