// `.settings.lock` across processes: an update waits for the holder, two
// processes updating different keys both land, and a legacy import yields
// to a document another process saved while it waited for the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/testing/fault_file_system.hpp"
#include "settings/settings_fixture.hpp"
#include "support/spawned_child.hpp"

namespace {

using namespace settings_test;
using namespace std::chrono_literals;
using launcher_core::settings::settings_load_unlocked;
using launcher_core::settings::settings_update;
using launcher_core::settings::SettingsStore;
using tamctl_test::SpawnedChild;

class SettingsLock : public SettingsFixture {
 protected:
  // Holds the lock through an open file of our own, as another process
  // would: flock locks belong to the open file, not to the process.
  std::unique_ptr<platform::FileLock> hold_lock() {
    auto dir = platform::posix_file_system().open_directory(root_);
    EXPECT_TRUE(dir);
    auto lock = (*dir)->lock_file(".settings.lock", platform::LockMode::exclusive, platform::LockWait::no_wait);
    EXPECT_TRUE(lock);
    return std::move(*lock);
  }
  int lock_free_outside() { return tamctl_test::run_to_exit({"flock", "-x", "-n", root_ + "/.settings.lock", "true"}); }
};

TEST_F(SettingsLock, UpdateWaitsWhileAnotherProcessHoldsTheLock) {
  write_root("settings.json", text_of(doc_with_poll(15)));
  auto holder = SpawnedChild::start({"flock", "-x", root_ + "/.settings.lock", "sleep", "30"});
  ASSERT_TRUE(tamctl_test::eventually([&] { return lock_free_outside() == 1; }));

  auto update = std::async(std::launch::async, [&] { return settings_update(store(), {.poll_minutes = 60}); });
  EXPECT_EQ(update.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(15)));

  holder.kill();
  auto updated = update.get();
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(60)));
}

TEST_F(SettingsLock, TwoProcessesUpdatingDifferentKeysBothLand) {
  write_root("settings.json", text_of(doc_with_poll(15)));
  constexpr int kRounds = 25;
  auto held = hold_lock();
  // Both queue up behind our lock, then interleave their cycles; without
  // the lock one's load-patch-save would undo the other's.
  auto polls = SpawnedChild::start({SETTINGS_UPDATE_CHILD, root_, cwd_, "poll_minutes", std::to_string(kRounds)});
  auto limits = SpawnedChild::start(
      {SETTINGS_UPDATE_CHILD, root_, cwd_, "download_bandwidth_limit_kbps", std::to_string(kRounds)});
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(held->release());
  EXPECT_EQ(polls.wait(), 0);
  EXPECT_EQ(limits.wait(), 0);

  LauncherSettings expected = doc_with_poll(kRounds);
  expected.download_bandwidth_limit_kbps = kRounds;
  EXPECT_EQ(in_root("settings.json"), text_of(expected));
  EXPECT_EQ(settings_load_unlocked(store()).settings, expected);
}

// A load without the lock finds only the legacy file and must save the
// import under the lock; if another process saved a document meanwhile,
// that document is the answer and the import is not written over it.
TEST_F(SettingsLock, LegacyImportYieldsToADocumentSavedWhileItWaited) {
  write_cwd("settings.json", R"({"pollMinutes": 20})");
  platform::FaultFileSystem observed(platform::posix_file_system());
  SettingsStore through(root_, observed, cwd_);
  auto held = hold_lock();

  auto load = std::async(std::launch::async, [&] { return settings_load_unlocked(through); });
  const std::string lock_op = "lock " + root_ + "/.settings.lock";
  ASSERT_TRUE(tamctl_test::eventually([&] {
    auto ops = observed.operations();
    return std::find(ops.begin(), ops.end(), lock_op) != ops.end();
  }));
  write_root("settings.json", text_of(doc_with_poll(33)));
  ASSERT_TRUE(held->release());

  auto loaded = load.get();
  EXPECT_EQ(loaded.settings, doc_with_poll(33));
  EXPECT_FALSE(loaded.degraded);
  EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(33)));
  EXPECT_EQ(root_entries(), (std::vector<std::string>{".settings.lock", "settings.json"}));
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

}  // namespace
