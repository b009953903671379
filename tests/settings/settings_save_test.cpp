// The durable save: what each failed step leaves, the choice of backup
// content, and what a crash at any file operation leaves after power loss.
#include <gtest/gtest.h>

#include "platform/testing/fault_file_system.hpp"
#include "settings/settings_fixture.hpp"

namespace {

using namespace settings_test;
using launcher_core::protocol::CoreError;
using launcher_core::settings::ScopedSettingsFailpoint;
using launcher_core::settings::settings_save;
using launcher_core::settings::settings_save_locked;
using launcher_core::settings::SettingsStore;

class SettingsSave : public SettingsFixture {
 protected:
  // The files before each save: a primary and an older backup.
  void plant_old_files() {
    write_root("settings.json", text_of(doc_with_poll(15)));
    write_root("settings.json.bak", text_of(doc_with_poll(45)));
  }
  const LauncherSettings new_doc_ = doc_with_poll(60);
};

TEST_F(SettingsSave, FailpointTable) {
  const std::string old_primary = text_of(doc_with_poll(15));
  const std::string old_backup = text_of(doc_with_poll(45));
  const std::string fresh = text_of(doc_with_poll(60));
  const struct {
    const char* step;
    const std::string& primary;
    const std::string& backup;
  } cases[] = {
      // Before the backup is renamed nothing has changed.
      {"backup_create", old_primary, old_backup},
      {"backup_write", old_primary, old_backup},
      {"backup_sync", old_primary, old_backup},
      {"backup_rename", old_primary, old_backup},
      // After it, the backup holds the old primary and the primary is as it was.
      {"primary_create", old_primary, old_primary},
      {"primary_write", old_primary, old_primary},
      {"primary_sync", old_primary, old_primary},
      {"primary_rename", old_primary, old_primary},
      // Both files replaced; only the directory flush is reported failed.
      {"dir_sync", fresh, old_primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    plant_old_files();
    ScopedSettingsFailpoint failpoint(c.step, root_);
    auto saved = settings_save_locked(store(), new_doc_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), CoreError(CoreError::Io{fmt::format("settings durability failpoint '{}'", c.step)}));
    EXPECT_EQ(in_root("settings.json"), c.primary);
    EXPECT_EQ(in_root("settings.json.bak"), c.backup);
    // No temporary file is left behind, and both files stay readable.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{".settings.lock", "settings.json", "settings.json.bak"}));
    EXPECT_TRUE(usable(*in_root("settings.json")));
    EXPECT_TRUE(usable(*in_root("settings.json.bak")));
  }
}

TEST_F(SettingsSave, FailpointOfAnotherRootDoesNotFire) {
  plant_old_files();
  ScopedSettingsFailpoint other("primary_rename", tmp_ / "other");
  // The same root spelled with a doubled separator still matches.
  ScopedSettingsFailpoint same("backup_create", tmp_.path() + "//root");
  auto saved = settings_save_locked(store(), new_doc_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), CoreError(CoreError::Io{"settings durability failpoint 'backup_create'"}));
  launcher_core::settings::clear_settings_failpoints();
  EXPECT_TRUE(settings_save_locked(store(), new_doc_));
}

// Roots are compared by their components, without looking at the disk.
TEST_F(SettingsSave, FailpointRootsCompareComponentByComponent) {
  const std::string base = tmp_.path();
  const struct {
    std::string armed_root;
    bool fires;
  } cases[] = {
      {root_, true},
      {base + "//root", true},
      {root_ + "/", true},
      {root_ + "//", true},
      {base + "/./root", true},
      {root_ + "/.", true},
      {root_ + "/x/..", false},
      {root_ + "x", false},
      {base, false},
      {"root", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.armed_root);
    plant_old_files();
    ScopedSettingsFailpoint failpoint("backup_create", c.armed_root);
    auto saved = settings_save_locked(store(), new_doc_);
    if (c.fires) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), CoreError(CoreError::Io{"settings durability failpoint 'backup_create'"}));
    } else {
      EXPECT_TRUE(saved) << saved.error().display();
    }
  }
}

TEST_F(SettingsSave, BackupTakesTheLastUsableContent) {
  const std::string compact_primary = R"({"poll_minutes":15,"download_bandwidth_limit_kbps":0,"tray_on_close":true})";
  const std::string backup = text_of(doc_with_poll(45));
  const std::string fresh = text_of(doc_with_poll(60));
  const struct {
    const char* name;
    std::optional<std::string> primary, backup;
    std::string expected_backup;
  } cases[] = {
      {"usable primary, kept byte for byte", compact_primary, backup, compact_primary},
      {"broken primary: the usable backup stays", std::string("{"), backup, backup},
      {"primary out of bounds: the usable backup stays",
       std::string(R"({"poll_minutes":0,"download_bandwidth_limit_kbps":0,"tray_on_close":true})"), backup, backup},
      {"nothing usable: the new document", std::string("{"), std::string("nope"), fresh},
      {"no files: the new document", std::nullopt, std::nullopt, fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    if (c.primary) write_root("settings.json", *c.primary);
    if (c.backup) write_root("settings.json.bak", *c.backup);
    ASSERT_TRUE(settings_save_locked(store(), new_doc_));
    EXPECT_EQ(in_root("settings.json"), fresh);
    EXPECT_EQ(in_root("settings.json.bak"), c.expected_backup);
  }
}

TEST_F(SettingsSave, WritesThePrettyDocumentPrivatelyWithoutDegraded) {
  LauncherSettings doc = doc_with_poll(60);
  doc.degraded = true;
  fs::remove_all(root_);
  ASSERT_TRUE(settings_save_locked(store(), doc));
  EXPECT_EQ(in_root("settings.json"),
            "{\n  \"schema_version\": 1,\n  \"poll_minutes\": 60,\n  \"download_bandwidth_limit_kbps\": 0,\n"
            "  \"tray_on_close\": true,\n  \"rollout_enrollment\": \"stable\",\n  \"per_game\": {}\n}");
  const auto private_file = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(root_ + "/settings.json").permissions(), private_file);
  EXPECT_EQ(fs::status(root_ + "/settings.json.bak").permissions(), private_file);
  EXPECT_EQ(fs::status(root_).permissions(), fs::perms::owner_all);
}

TEST_F(SettingsSave, InvalidDocumentTouchesNothing) {
  plant_old_files();
  auto saved = settings_save_locked(store(), doc_with_poll(1441));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            CoreError(CoreError::InvalidArgument{"set_settings", "poll_minutes must be between 1 and 1440, got 1441"}));
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
  EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(15)));
}

// A save whose primary or backup exists but cannot be read stops before
// anything changes: the unreadable file may hold the only good copy.
TEST_F(SettingsSave, UnreadableFileStopsTheSave) {
  fs::create_directory(root_ + "/settings.json");
  write_root("settings.json.bak", text_of(doc_with_poll(45)));
  auto saved = settings_save_locked(store(), new_doc_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), CoreError(CoreError::Io{"open " + root_ + "/settings.json: Is a directory"}));
  EXPECT_EQ(in_root("settings.json.bak"), text_of(doc_with_poll(45)));
  EXPECT_EQ(root_entries(), (std::vector<std::string>{".settings.lock", "settings.json", "settings.json.bak"}));
}

// Power loss at every file operation of a save: afterwards each file holds
// its old or its new content, whole, a save reported done is the new one,
// and a load finds a usable document.
TEST_F(SettingsSave, CrashAtAnyOperationLeavesWholeOldOrNewFiles) {
  using platform::FaultFileSystem;
  const std::string old_primary = text_of(doc_with_poll(15));
  const std::string old_backup = text_of(doc_with_poll(45));
  const std::string fresh = text_of(doc_with_poll(60));
  std::size_t operations = 0;
  {
    FaultFileSystem counting(platform::posix_file_system());
    plant_old_files();
    ASSERT_TRUE(settings_save_locked(SettingsStore(root_, counting, cwd_), new_doc_));
    operations = counting.operation_count();
  }
  ASSERT_GT(operations, 10u);

  for (std::size_t at = 1; at <= operations; ++at) {
    SCOPED_TRACE(fmt::format("crash at operation {} of {}", at, operations));
    plant_old_files();
    // A fresh layer each time: it learns the planted files as durable.
    FaultFileSystem faulty(platform::posix_file_system());
    faulty.arm({at, FaultFileSystem::FaultKind::crash, EIO});
    const bool reported_saved = settings_save_locked(SettingsStore(root_, faulty, cwd_), new_doc_).has_value();
    ASSERT_TRUE(faulty.simulate_power_loss());
    auto primary = in_root("settings.json");
    auto backup = in_root("settings.json.bak");
    ASSERT_TRUE(primary && backup);
    EXPECT_TRUE(*primary == old_primary || *primary == fresh) << *primary;
    EXPECT_TRUE(*backup == old_backup || *backup == old_primary) << *backup;
    // A save reported done survives the power loss.
    if (reported_saved) {
      EXPECT_EQ(*primary, fresh);
    }
    // Never a new primary beside a backup older than the old primary.
    if (*primary == fresh) {
      EXPECT_EQ(*backup, old_primary);
    }
    EXPECT_FALSE(settings_load_unlocked(store()).degraded);
  }
}

// Every failed operation (not a crash) is reported, leaves no temporary
// file and leaves each file old or new.
TEST_F(SettingsSave, FailureAtAnyOperationIsReportedAndCleanedUp) {
  using platform::FaultFileSystem;
  const std::string old_primary = text_of(doc_with_poll(15));
  const std::string fresh = text_of(doc_with_poll(60));
  std::vector<std::string> names;
  {
    FaultFileSystem counting(platform::posix_file_system());
    plant_old_files();
    ASSERT_TRUE(settings_save_locked(SettingsStore(root_, counting, cwd_), new_doc_));
    names = counting.operations();
  }

  for (std::size_t at = 1; at <= names.size(); ++at) {
    const std::string& op = names[at - 1];
    SCOPED_TRACE(op);
    plant_old_files();
    FaultFileSystem faulty(platform::posix_file_system());
    faulty.arm({at, FaultFileSystem::FaultKind::fail, ENOSPC});
    auto saved = settings_save_locked(SettingsStore(root_, faulty, cwd_), new_doc_);
    // Releasing the lock is the one operation whose failure is not the
    // save's: closing the file drops the lock all the same.
    if (op.starts_with("unlock ")) {
      EXPECT_TRUE(saved);
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<CoreError::Io>()) << saved.error().display();
    EXPECT_NE(saved.error().display().find("No space left on device"), std::string::npos) << saved.error().display();
    EXPECT_EQ(root_entries(), (std::vector<std::string>{".settings.lock", "settings.json", "settings.json.bak"}));
    EXPECT_TRUE(in_root("settings.json") == old_primary || in_root("settings.json") == fresh);
  }
}

}  // namespace
