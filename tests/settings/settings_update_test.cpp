// `settings_update`: the patch, its updated keys, the degraded document it
// starts from, and the refusal to replace a settings file it cannot read.
#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/fault_file_system.hpp"
#include "settings/settings_fixture.hpp"

namespace {

using namespace settings_test;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::PerGameMap;
using launcher_core::protocol::RolloutEnrollment;
using launcher_core::protocol::SetSettingsRequest;
using launcher_core::settings::settings_load_unlocked;
using launcher_core::settings::settings_update;
using launcher_core::settings::SettingsStore;

using Keys = std::vector<std::string>;

// This is the document each case starts from: poll 15 plus a per_game entry "quon", so cases can
// tell whether the map is kept or replaced.
LauncherSettings stored_doc() {
  LauncherSettings doc = doc_with_poll(15);
  doc.per_game["quon"] = PerGameSettings{{"beta"}, 2.0, {}, {}, {}, {}};
  return doc;
}

class SettingsUpdate : public SettingsFixture {};

// Each case plants stored_doc as the primary with no backup, then checks the returned document,
// the listed keys and both files.
TEST_F(SettingsUpdate, PatchTable) {
  const PerGameMap tamsel_only{{"tamsel", PerGameSettings{{"live"}, {}, "windowed", {}, {}, {}}}};
  const struct {
    const char* name;
    SetSettingsRequest patch;
    Keys keys;
    LauncherSettings expected;
  } cases[] = {
      {"empty patch: nothing listed", {}, {}, stored_doc()},
      {"one value",
       {.poll_minutes = 60},
       {"poll_minutes"},
       [] {
         auto d = stored_doc();
         d.poll_minutes = 60;
         return d;
       }()},
      {"unchanged value is listed all the same", {.tray_on_close = true}, {"tray_on_close"}, stored_doc()},
      {"every field, keys in fixed order",
       {.poll_minutes = 1440,
        .download_bandwidth_limit_kbps = 1000000,
        .tray_on_close = false,
        .rollout_enrollment = RolloutEnrollment::early,
        .per_game = tamsel_only},
       {"poll_minutes", "download_bandwidth_limit_kbps", "tray_on_close", "rollout_enrollment", "per_game"},
       [&] {
         // The expected document starts from defaults rather than stored_doc, since the patch sets
         // every field and per_game replaces the map that held "quon".
         LauncherSettings d;
         d.poll_minutes = 1440;
         d.download_bandwidth_limit_kbps = 1000000;
         d.tray_on_close = false;
         d.rollout_enrollment = RolloutEnrollment::early;
         d.per_game = tamsel_only;
         return d;
       }()},
      {"per_game replaces the whole map",
       {.per_game = tamsel_only},
       {"per_game"},
       [&] {
         auto d = stored_doc();
         d.per_game = tamsel_only;
         return d;
       }()},
      {"empty per_game removes every entry", {.per_game = PerGameMap{}}, {"per_game"}, doc_with_poll(15)},
  };
  // The primary is replanted and the backup removed each round, so the backup afterwards shows
  // only what this update moved there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_root("settings.json", text_of(stored_doc()));
    fs::remove(root_ + "/settings.json.bak");
    auto updated = settings_update(store(), c.patch);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->settings, c.expected);
    // Keys follow the fixed field order and list each field the patch carries, even when it is
    // unchanged, as tray_on_close already is true.
    EXPECT_EQ(updated->updated_keys, c.keys);
    // Both files are rewritten, even by an empty patch.
    EXPECT_EQ(in_root("settings.json"), text_of(c.expected));
    // The backup takes the previous primary, which is stored_doc in every case.
    EXPECT_EQ(in_root("settings.json.bak"), text_of(stored_doc()));
  }
}

// The root is removed first and must still be absent after each refusal, so validation happens
// before any directory, lock file or document is created.
TEST_F(SettingsUpdate, InvalidPatchTouchesNoFile) {
  const struct {
    SetSettingsRequest patch;
    std::string message;
  } cases[] = {
      {{.poll_minutes = 0}, "poll_minutes must be between 1 and 1440, got 0"},
      {{.download_bandwidth_limit_kbps = 1000001},
       "download_bandwidth_limit_kbps must be between 0 (unlimited) and 1000000, got 1000001"},
      {{.per_game = PerGameMap{{"tamsel", PerGameSettings{}}}},
       "per_game.tamsel.channels must list at least one channel id"},
  };
  fs::remove_all(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto updated = settings_update(store(), c.patch);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), CoreError(CoreError::InvalidArgument{"set_settings", c.message}));
    EXPECT_FALSE(fs::exists(root_));
  }
}

// The primary "{" cannot be parsed, so the update starts from the backup. The result carries
// degraded, but the saved file does not, and the backup keeps stored_doc.
TEST_F(SettingsUpdate, AfterABackupLoadRewritesThePrimaryFromTheBackup) {
  write_root("settings.json", "{");
  write_root("settings.json.bak", text_of(stored_doc()));
  auto updated = settings_update(store(), {.download_bandwidth_limit_kbps = 500});
  ASSERT_TRUE(updated) << updated.error().display();
  LauncherSettings expected = stored_doc();
  expected.download_bandwidth_limit_kbps = 500;
  expected.degraded = true;
  EXPECT_EQ(updated->settings, expected);
  expected.degraded.reset();
  EXPECT_EQ(in_root("settings.json"), text_of(expected));
  EXPECT_EQ(in_root("settings.json.bak"), text_of(stored_doc()));
  // The broken primary is kept byte for byte as the corrupt copy.
  EXPECT_EQ(in_root("settings.json.corrupt"), "{");
  EXPECT_FALSE(settings_load_unlocked(store()).degraded);
}

// A settings file that exists but cannot be read is never replaced by the
// defaults plus the patch: the update fails and writes nothing, and a plain
// load reports degraded.
TEST_F(SettingsUpdate, UnreadablePrimaryFailsTheUpdateAndWritesNothing) {
  using platform::FaultFileSystem;
  // One fault layer serves every case; reset at the start of each case clears its recorded
  // operations and any armed fault.
  FaultFileSystem faulty(platform::posix_file_system());
  const std::string primary = root_ + "/settings.json";
  const struct {
    const char* name;
    std::function<void()> plant;
    bool inject_read_error;
    std::string error;
  } cases[] = {
      {"a directory", [&] { fs::create_directory(primary); }, false, "open " + primary + ": Is a directory"},
      {"a link to a document others may write",
       [&] {
         // The link target sits outside the root with mode 0646, so the error names the target's
         // path, not the primary's.
         write_file(tmp_ / "real.json", text_of(stored_doc()));
         fs::permissions(tmp_ / "real.json", fs::perms(0646));
         fs::create_symlink(tmp_ / "real.json", primary);
       },
       false, "read " + (tmp_ / "real.json") + ": mode 0646 lets group or others write"},
      {"over 4 MiB", [&] { write_file(primary, std::string((4u << 20) + 1, ' ')); }, false,
       "read " + primary + ": larger than the limit of 4194304 bytes"},
      {"an I/O error on reading", [&] { write_file(primary, text_of(stored_doc())); }, true,
       "read " + primary + ": Input/output error"},
  };
  auto replant = [&](const auto& c) {
    fs::remove_all(root_);
    fs::create_directory(root_);
    c.plant();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsStore through_faults(root_, faulty, cwd_);
    faulty.reset();
    if (c.inject_read_error) {
      // Run once cleanly to number the operations, then fail the first
      // read of the primary (the load's).
      replant(c);
      ASSERT_TRUE(settings_update(through_faults, {.poll_minutes = 60}));
      // Operations are counted from 1, so the index of the primary's first read plus one is the
      // one to fail. For example, if that read is the fourth recorded operation, the iterator
      // offset is 3 and 4 is armed.
      const auto ops = faulty.operations();
      auto it = std::find(ops.begin(), ops.end(), "read " + primary);
      ASSERT_NE(it, ops.end());
      // The count starts again here, so the numbering matches the clean run just made.
      faulty.reset();
      faulty.arm({static_cast<std::size_t>(it - ops.begin()) + 1, FaultFileSystem::FaultKind::fail, EIO});
    }
    replant(c);
    // The lock file and the corrupt copy may appear during the update, so both are dropped before
    // comparing with this snapshot.
    const auto before = root_entries();
    auto updated = settings_update(through_faults, {.poll_minutes = 60});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), CoreError(CoreError::Io{c.error}));
    auto entries = root_entries();
    std::erase(entries, ".settings.lock");
    std::erase(entries, "settings.json.corrupt");  // a second read may succeed and copy it
    EXPECT_EQ(entries, before);
    if (c.inject_read_error) {
      EXPECT_EQ(in_root("settings.json"), text_of(stored_doc()));
    }
    // A plain load goes through store(), not the faulty layer, so this check applies only to cases
    // whose primary stays unreadable without an injected fault.
    if (!c.inject_read_error) {
      EXPECT_TRUE(settings_load_unlocked(store()).degraded);
    }
  }
  // No case writes through the link to its target.
  EXPECT_EQ(read_file(tmp_ / "real.json"), text_of(stored_doc()));
}

// The failpoint lives only in this block. The later update with 61 would wait if the failed one
// had kept .settings.lock held.
TEST_F(SettingsUpdate, FailedSaveReleasesTheLock) {
  write_root("settings.json", text_of(stored_doc()));
  {
    launcher_core::settings::ScopedSettingsFailpoint failpoint("primary_write", root_);
    auto updated = settings_update(store(), {.poll_minutes = 60});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), CoreError(CoreError::Io{"settings durability failpoint 'primary_write'"}));
  }
  auto updated = settings_update(store(), {.poll_minutes = 61});
  ASSERT_TRUE(updated);
  // Only 61 is applied on top of stored_doc, so the failed update left the primary as it was.
  EXPECT_EQ(in_root("settings.json"), text_of([] {
              auto d = stored_doc();
              d.poll_minutes = 61;
              return d;
            }()));
}

}  // namespace
