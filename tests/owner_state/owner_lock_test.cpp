/*
 * Tests the owner lock in a data root. acquire_owner_lock creates any missing directories and the
 * lock file with owner-only modes, then takes an exclusive lock that an outside `flock -n` sees as
 * held. Files and directories that already exist keep their modes and contents, and symbolic
 * links, hard links, directories and FIFOs at the lock path come back as Io errors.
 * try_acquire_owner_lock reports a held lock as an empty success. acquire_owner_lock_retry keeps
 * trying on the clock it is given until the window is over. release_owner_lock frees the lock
 * while the handle stays open.
 */
#include "owner_state/owner_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/clock.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::owner_state::LockRetryTiming;
using launcher_core::protocol::CoreError;
using tamctl_test::TempDir;

using tamctl_test::read_text;

// What `flock -n owner.lock true` says: 0 when it could take the lock.
int outside_flock(const std::string& path) { return tamctl_test::run_to_exit({"flock", "-n", path, "true"}); }

// The exact LockError every refusal of a held lock must equal. The tail is the system's text for a
// lock that would block, so the comparison pins the whole wording and not just the kind of error.
CoreError held_error(const std::string& lock_path) {
  return CoreError::LockError{"owner lock on " + lock_path +
                              " held by another process: Resource temporarily unavailable"};
}

class OwnerLockTest : public ::testing::Test {
 protected:
  // A zero umask strips no bits, so the modes checked below are exactly the ones the code asks
  // for. An over-wide request would show up instead of being masked away. TearDown puts the
  // process umask back for the other tests.
  void SetUp() override { old_umask_ = ::umask(0); }
  void TearDown() override { ::umask(old_umask_); }
  TempDir tmp_;
  mode_t old_umask_ = 0;
};

TEST_F(OwnerLockTest, CreatesAMissingRootOwnerOnlyAndHoldsTheLock) {
  const std::string root = tmp_ / "a/root";
  auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root);
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_EQ(lock->lock_path, root + "/owner.lock");
  // The intermediate directory "a" gets 0700 as well, so every directory the call creates is
  // owner-only, not just the root.
  EXPECT_EQ(fs::status(tmp_ / "a").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(lock->lock_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Exit status 1 from `flock -n` means it could not take the lock, so this process really holds
  // it.
  EXPECT_EQ(outside_flock(lock->lock_path), 1);

  // A second attempt in this process opens its own handle and is refused
  // like any other holder.
  auto again = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root);
  // flock locks belong to the open file description, so a second open in the same process
  // conflicts with the first like any outside holder.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), held_error(lock->lock_path));
}

TEST_F(OwnerLockTest, ExistingRootAndLockFileAreLeftAsTheyAre) {
  // A pre-existing 0755 root and a 0644 lock file with content. The checks after the call show the
  // code neither chmods nor truncates what it finds.
  fs::permissions(tmp_.path(), fs::perms(0755));
  std::ofstream(tmp_ / "owner.lock") << "left by someone";
  fs::permissions(tmp_ / "owner.lock", fs::perms(0644));
  auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_EQ(fs::status(tmp_.path()).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(tmp_ / "owner.lock").permissions(), fs::perms(0644));
  EXPECT_EQ(read_text(tmp_ / "owner.lock"), "left by someone");
}

TEST_F(OwnerLockTest, AnotherHolderFailsAtOnceAndAfterTheRetryWindow) {
  const std::string lock_path = tmp_ / "owner.lock";
  // An outside process holds an exclusive lock on the lock path for up to 30 seconds.
  auto holder = tamctl_test::SpawnedChild::start({"flock", "-x", "-o", lock_path, "sleep", "30"});
  // Waits until the lock is visibly held, so the refusals below do not race the child's start-up.
  ASSERT_TRUE(tamctl_test::eventually([&] { return outside_flock(lock_path) == 1; }));

  auto once = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error(), held_error(lock_path));

  // With the try form, contention is not an error: the outer result succeeds and the inner
  // optional is empty.
  auto tried = launcher_core::owner_state::try_acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_TRUE(tried);
  EXPECT_FALSE(tried->has_value());

  // A 40 ms window with 1 ms pauses on the real clock. The elapsed steady time must reach the
  // window, which shows the retry kept trying for the whole window before returning the held
  // error.
  const LockRetryTiming timing{std::chrono::milliseconds{40}, std::chrono::milliseconds{1}};
  const auto start = std::chrono::steady_clock::now();
  auto retried = launcher_core::owner_state::acquire_owner_lock_retry(platform::posix_file_system(), tmp_.path(),
                                                                      timing, platform::system_clock());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error(), held_error(lock_path));
  EXPECT_GE(elapsed, timing.window);

  // Killing the holder frees its lock, and a plain acquire then succeeds.
  holder.kill();
  auto after = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  EXPECT_TRUE(after);
}

TEST_F(OwnerLockTest, RetryTakesTheLockWhenTheHolderLetsGoInTime) {
  auto first = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_TRUE(first);
  // The waiter runs on another thread with a 20 s window. The 30 ms sleep lets it fail some
  // attempts first, and the release then lets it succeed well inside the window.
  auto waiter = std::async(std::launch::async, [&] {
    return launcher_core::owner_state::acquire_owner_lock_retry(
        platform::posix_file_system(), tmp_.path(),
        LockRetryTiming{std::chrono::seconds{20}, std::chrono::milliseconds{1}}, platform::system_clock());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds{30});
  // Release works on the handle acquired first; the waiter's own handle must then hold the lock,
  // as the outside flock confirms.
  ASSERT_TRUE(launcher_core::owner_state::release_owner_lock(*first));
  auto second = waiter.get();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(outside_flock(second->lock_path), 1);
}

TEST_F(OwnerLockTest, ReleaseLetsOthersInWhileTheHandleStaysOpen) {
  auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_TRUE(lock);
  // After release an outside flock gets the lock (exit 0), even though the handle is still open.
  ASSERT_TRUE(launcher_core::owner_state::release_owner_lock(*lock));
  EXPECT_EQ(outside_flock(lock->lock_path), 0);
  // Still releasable (and droppable) afterwards.
  EXPECT_TRUE(launcher_core::owner_state::release_owner_lock(*lock));
}

TEST_F(OwnerLockTest, DeletingTheHeldLockFileIsPossibleAndVisible) {
  auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_TRUE(lock);
  // Removing the file under a held lock succeeds, and still_at_path reports that the open file is
  // no longer the one at the path.
  ASSERT_TRUE(fs::remove(lock->lock_path));
  EXPECT_EQ(lock->file->still_at_path(), false);
}

TEST_F(OwnerLockTest, SymbolicLinksAreRefusedAndTheirTargetsLeftAlone) {
  const std::string lock_path = tmp_ / "owner.lock";
  // Two link shapes: one pointing at an existing file, one dangling. Both must be refused without
  // touching the target.
  const struct {
    const char* label;
    bool target_exists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous case's link and target so each case starts from an empty directory.
    fs::remove(lock_path);
    fs::remove(tmp_ / "target");
    if (c.target_exists) std::ofstream(tmp_ / "target") << "precious";
    fs::create_symlink(tmp_ / "target", lock_path);

    auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
    ASSERT_FALSE(lock);
    // The error text names the lock path, not the target.
    EXPECT_EQ(lock.error(), CoreError(CoreError::Io{"symlink rejected for security at " + lock_path}));
    EXPECT_TRUE(fs::is_symlink(lock_path));
    if (c.target_exists) {
      EXPECT_EQ(read_text(tmp_ / "target"), "precious");
      // Exit 0: the target is not locked, so the lock was not taken through the link.
      EXPECT_EQ(tamctl_test::run_to_exit({"flock", "-n", tmp_ / "target", "true"}), 0);
    } else {
      // A dangling link must not be followed to create its target.
      EXPECT_FALSE(fs::exists(tmp_ / "target"));
    }
  }
}

// A second name for owner.lock would put the lock on another file's inode:
// refused like a symbolic link, and the other file is left unlocked.
TEST_F(OwnerLockTest, HardLinksAreRefusedAndTheOtherFileLeftAlone) {
  const std::string lock_path = tmp_ / "owner.lock";
  std::ofstream(tmp_ / "precious") << "precious";
  // owner.lock and "precious" now share one inode with a link count of 2.
  fs::create_hard_link(tmp_ / "precious", lock_path);
  auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), CoreError(CoreError::Io{"hard link rejected for security at " + lock_path}));
  // The other name's inode stays unlocked and its contents unchanged.
  EXPECT_EQ(tamctl_test::run_to_exit({"flock", "-n", tmp_ / "precious", "true"}), 0);
  EXPECT_EQ(read_text(tmp_ / "precious"), "precious");
  // Once the extra name is gone the file serves as any other lock file.
  ASSERT_TRUE(fs::remove(tmp_ / "precious"));
  // After the other name is removed the link count is 1 again, and the same file is accepted as a
  // lock file.
  EXPECT_TRUE(launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path()));
}

// The retry measures and waits on the clock it is given: against a lock
// held throughout, a manual clock runs the whole window at once, one pause
// between attempts, and the last LockError comes back.
TEST_F(OwnerLockTest, RetryWaitsOnTheClockItIsGiven) {
  auto held = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
  ASSERT_TRUE(held);
  // A ManualClock moves only when the code waits on it, so the whole window passes without real
  // sleeping.
  platform::ManualClock clock;
  const auto start = clock.now_steady();
  auto retried = launcher_core::owner_state::acquire_owner_lock_retry(
      platform::posix_file_system(), tmp_.path(),
      LockRetryTiming{std::chrono::milliseconds{250}, std::chrono::milliseconds{1}}, clock);
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error(), held_error(held->lock_path));
  // 250 pauses of 1 ms: the attempt at 250 ms is the first one past the window.
  EXPECT_EQ(clock.now_steady() - start, std::chrono::milliseconds{250});
}

// The operating system's text goes into the message on its own, as the
// lock's failure texts give it.
TEST_F(OwnerLockTest, ARootThatCannotBeADirectoryIsAnIoError) {
  std::ofstream(tmp_ / "file") << "";
  // The parent "file" is a regular file, so creating "file/root" fails with ENOTDIR. The message
  // carries only the system text, with no path.
  auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_ / "file/root");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), (CoreError::Io{"failed to secure owner directory: Not a directory"}));
}

TEST_F(OwnerLockTest, ALockFileThatCannotBeOpenedIsAnIoErrorWithTheSystemsText) {
  const std::string lock_path = tmp_ / "owner.lock";
  const struct {
    const char* label;
    // Each case plants a non-regular object at the lock path; the directory case gets the system's
    // EISDIR text and the FIFO case the code's own text.
    void (*plant)(const std::string& path);
    std::string message;
  } cases[] = {
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // fs::remove deletes the previous case's empty directory or FIFO, so each plant starts on a
    // free path.
    fs::remove(lock_path);
    c.plant(lock_path);
    auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), tmp_.path());
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), CoreError(CoreError::Io{c.message}));
  }
}

}  // namespace
