// The quiescence guard: the legacy profiles lock taken without waiting (a
// running Java client's record lock refuses it at once), the lock file and
// its folder created only when missing, and one migration per directory.
#include "migrate/quiescence_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/testing/foreign_record_lock.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace migrate = launcher_core::migrate;
using launcher_core::protocol::CoreError;

// Each test gets a fresh temporary directory with an empty "home". All guards in one test share
// the RunningMigrations registry, so a second guard sees what the first registered.
class QuiescenceGuard : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_ / "home"); }
  // Binds through the POSIX file system with a fresh record of opened files. A failed bind is
  // reported with its message.
  migrate::SourceRootBinding bind(const std::string& path) {
    auto bound = migrate::migration_source_root_bind(platform::posix_file_system(), path,
                                                     std::make_shared<migrate::OpenedFilesRecord>());
    EXPECT_TRUE(bound) << bound.error().display();
    return *bound;
  }
  // The canonical form of the home, with any links in the temporary path resolved. This is the
  // form the guard writes into its conflict messages.
  std::string home() const { return fs::canonical(dir_ / "home").string(); }

  tamctl_test::TempDir dir_;
  migrate::RunningMigrations running_;
};

// With nothing in place, the guard creates profiles2 and an empty profiles.lck, registers the
// source identity and holds the lock. When the guard leaves scope at the end of the block, it
// unregisters the source and releases the lock. The lock file itself stays on disk.
TEST_F(QuiescenceGuard, CreatesTheLockWhenMissingHoldsItAndLetsGoOfItFirst) {
  const auto binding = bind(dir_ / "home");
  migrate::SourceIdentity source;
  {
    auto guard = migrate::migration_quiescence_guard(binding, running_);
    ASSERT_TRUE(guard) << guard.error().display();
    source = guard->source();
    EXPECT_TRUE(running_.contains(source));
    EXPECT_TRUE(fs::is_directory(dir_ / "home/profiles2"));
    EXPECT_EQ(fs::file_size(dir_ / "home/profiles2/profiles.lck"), 0u);
    // The legacy client cannot start while the migration holds the lock.
    auto client = platform::ForeignRecordLock::hold(dir_ / "home/profiles2/profiles.lck");
    // The foreign lock fails because the lock is held (contended), not for any other reason.
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().contended());
  }
  EXPECT_FALSE(running_.contains(source));
  // Once the guard is released, a foreign client can take the lock again.
  EXPECT_TRUE(platform::ForeignRecordLock::hold(dir_ / "home/profiles2/profiles.lck"));
  EXPECT_TRUE(fs::exists(dir_ / "home/profiles2/profiles.lck"));  // left behind, never removed
}

// The client's lock is taken before the guard runs and the file already holds content. The guard
// must fail at once instead of waiting, report a Conflict naming the canonical home, and leave the
// file's bytes untouched.
TEST_F(QuiescenceGuard, ARunningLegacyClientRefusesAtOnceAndItsLockFileStaysAsItWas) {
  fs::create_directory(dir_ / "home/profiles2");
  std::ofstream(dir_ / "home/profiles2/profiles.lck") << "client bytes";
  auto client = platform::ForeignRecordLock::hold(dir_ / "home/profiles2/profiles.lck");
  ASSERT_TRUE(client) << client.error().message();
  const auto binding = bind(dir_ / "home");

  auto guard = migrate::migration_quiescence_guard(binding, running_);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), CoreError(CoreError::Conflict{"migration refused: legacy client holds the profiles lock "
                                                         "for " +
                                                         home() + " (legacy lock holder); stop legacy clients first"}));
  EXPECT_EQ(tamctl_test::read_text(dir_ / "home/profiles2/profiles.lck"), "client bytes");

  // Releasing the client's lock lets the same binding take the guard. The content still reads back
  // unchanged, so opening an existing lock file does not truncate it.
  client->reset();
  auto after = migrate::migration_quiescence_guard(binding, running_);
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(tamctl_test::read_text(dir_ / "home/profiles2/profiles.lck"), "client bytes");
}

// The registry is keyed by the source's identity, not by the spelling of its path. A binding made
// through "via/../home" reaches the same directory, so it is refused while the first guard is
// held.
TEST_F(QuiescenceGuard, OneDirectoryIsMigratedOnceAtATimeWhateverPathReachedIt) {
  fs::create_directory_symlink(dir_ / "home", dir_ / "alias");
  const auto first_binding = bind(dir_ / "home");
  auto first = migrate::migration_quiescence_guard(first_binding, running_);
  ASSERT_TRUE(first) << first.error().display();

  fs::create_directory(dir_ / "via");
  fs::create_directory_symlink(dir_ / "home", dir_ / "via/home");
  const auto second_binding = bind(dir_ / "via/../home");
  auto second = migrate::migration_quiescence_guard(second_binding, running_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CoreError(CoreError::Conflict{"migration refused: another migration is already running "
                                                          "for this source (" +
                                                          home() + "); retry after it finishes"}));
  // Assigning an error to first destroys the held guard, which releases the lock and removes the
  // registration. After that the second binding gets its guard.
  first = std::unexpected(CoreError(CoreError::Io{"released"}));
  EXPECT_TRUE(migrate::migration_quiescence_guard(second_binding, running_));
}

// Each case plants something other than a plain profiles2 directory holding a single-named regular
// lock file. The guard must refuse with an Io error naming the path, leave no registration behind,
// and write nothing through a link.
TEST_F(QuiescenceGuard, WhatStandsInPlaceOfTheLockIsRefusedAndTheRegistrationUndone) {
  fs::create_directories(dir_ / "elsewhere/profiles2");
  std::ofstream(dir_ / "target") << "not ours";
  const struct {
    const char* label;
    std::function<void(const std::string& home)> plant;
    std::string reason;  // after "migration quiescence guard unavailable: "
  } cases[] = {
      {"profiles2 is a file", [](const std::string& h) { std::ofstream(h + "/profiles2") << ""; },
       "refusing non-directory at {}/profiles2"},
      {"profiles2 is a link",
       [&](const std::string& h) { fs::create_directory_symlink(dir_ / "elsewhere/profiles2", h + "/profiles2"); },
       "refusing non-directory at {}/profiles2"},
      {"the lock is a link",
       [&](const std::string& h) {
         fs::create_directory(h + "/profiles2");
         fs::create_symlink(dir_ / "target", h + "/profiles2/profiles.lck");
       },
       "open {}/profiles2/profiles.lck: is a symbolic link"},
      {"the lock is a hard link",
       [&](const std::string& h) {
         fs::create_directory(h + "/profiles2");
         fs::create_hard_link(dir_ / "target", h + "/profiles2/profiles.lck");
       },
       "open {}/profiles2/profiles.lck: has more than one name (a hard link)"},
  };
  // The home is rebuilt for each case so that each plant starts from empty. running_ is reused
  // across cases, so a registration left over from an earlier case would fail the check below.
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "home");
    fs::create_directory(dir_ / "home");
    c.plant(dir_ / "home");
    const auto binding = bind(dir_ / "home");
    auto guard = migrate::migration_quiescence_guard(binding, running_);
    ASSERT_FALSE(guard) << c.label;
    EXPECT_EQ(guard.error(), CoreError(CoreError::Io{"migration quiescence guard unavailable: " +
                                                     fmt::format(fmt::runtime(c.reason), home())}))
        << c.label;
    // The identity is read from the bound root's own handle, as the device and inode pair that the
    // registry holds.
    auto info = binding.root->handle().stat_self();
    ASSERT_TRUE(info);
    EXPECT_FALSE(running_.contains({info->device, info->inode})) << c.label;
  }
  // Neither a link's target file nor the directory a link pointed at gained anything.
  EXPECT_EQ(tamctl_test::read_text(dir_ / "target"), "not ours");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere/profiles2"));
}

}  // namespace
