// What the store takes in: only files that are the user's own, game ids of
// any shape as the document holds them, and no temporary file that a killed
// save left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "settings/settings_fixture.hpp"
#include "support/another_user.hpp"

namespace {

using namespace settings_test;
using launcher_core::protocol::CoreError;
using launcher_core::settings::settings_load_unlocked;
using launcher_core::settings::settings_update;

class SettingsTrust : public SettingsFixture {
 protected:
  // Files planted by someone else: both directories let anyone in.
  void SetUp() override {
    SettingsFixture::SetUp();
    fs::permissions(root_, fs::perms(0777));
    fs::permissions(cwd_, fs::perms(0777));
  }
};

enum class Hostile { group_writable, others_writable, another_owner };

// Makes `path` a file the user cannot trust; false when this run cannot.
bool make_hostile(const std::string& path, Hostile how) {
  switch (how) {
    case Hostile::group_writable:
      fs::permissions(path, fs::perms(0664));
      return true;
    case Hostile::others_writable:
      fs::permissions(path, fs::perms(0606));
      return true;
    case Hostile::another_owner:
      return tamctl_test::give_to_another_user(path);
  }
  return false;
}

std::string refusal(Hostile how) {
  switch (how) {
    case Hostile::group_writable:
      return "mode 0664 lets group or others write";
    case Hostile::others_writable:
      return "mode 0606 lets group or others write";
    case Hostile::another_owner:
      return "owned by user 65534, not by user " + std::to_string(::geteuid());
  }
  return {};
}

TEST_F(SettingsTrust, FilesOthersCouldHaveWrittenAreNotTakenIn) {
  const std::string kLegacy = R"({"pollMinutes": 20})";
  for (Hostile how : {Hostile::group_writable, Hostile::others_writable, Hostile::another_owner}) {
    SCOPED_TRACE(refusal(how));
    const struct {
      const char* name;
      const char* hostile;  // which file of the three is planted hostile
      std::uint32_t poll;   // what the load gives
      bool degraded;
    } cases[] = {
        // The primary is unreadable, not absent: the backup serves.
        {"hostile primary", "primary", 45, true},
        // A hostile backup is no fallback: the defaults, degraded.
        {"hostile backup", "backup", 30, true},
        // A hostile legacy file is not imported.
        {"hostile legacy file", "legacy", 30, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(root_ + "/settings.json");
      fs::remove_all(root_ + "/settings.json.bak");
      fs::remove_all(root_ + "/settings.json.corrupt");
      fs::remove_all(cwd_ + "/settings.json");
      const std::string hostile = c.hostile;
      if (hostile == "primary") write_root("settings.json", text_of(doc_with_poll(15)));
      if (hostile != "legacy") write_root("settings.json.bak", text_of(doc_with_poll(45)));
      if (hostile == "legacy") write_cwd("settings.json", kLegacy);
      const std::string path = hostile == "primary"  ? root_ + "/settings.json"
                               : hostile == "backup" ? root_ + "/settings.json.bak"
                                                     : cwd_ + "/settings.json";
      fs::permissions(path, fs::perms(0644));
      if (!make_hostile(path, how)) GTEST_SKIP() << "cannot give a file to another user here (not root)";

      auto loaded = settings_load_unlocked(store());
      LauncherSettings expected = doc_with_poll(c.poll);
      if (c.degraded) expected.degraded = true;
      EXPECT_EQ(loaded.settings, expected);
      EXPECT_EQ(loaded.degraded, c.degraded);
      EXPECT_FALSE(fs::exists(root_ + "/.settings.lock")) << "nothing was imported or saved";
    }
  }
}

// An update over a primary it may not trust fails with the reason and
// writes nothing; the same file of the user's own (readable by others, as
// a dotfile often is) is taken.
TEST_F(SettingsTrust, AnUpdateRefusesAPrimaryItCannotTrust) {
  const std::string primary = root_ + "/settings.json";
  for (Hostile how : {Hostile::group_writable, Hostile::others_writable, Hostile::another_owner}) {
    SCOPED_TRACE(refusal(how));
    write_file(primary, text_of(doc_with_poll(15)));
    fs::permissions(primary, fs::perms(0644));
    if (!make_hostile(primary, how)) GTEST_SKIP() << "cannot give a file to another user here (not root)";
    auto updated = settings_update(store(), {.poll_minutes = 60});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), CoreError(CoreError::Io{"read " + primary + ": " + refusal(how)}));
    EXPECT_EQ(in_root("settings.json"), text_of(doc_with_poll(15)));
    EXPECT_FALSE(fs::exists(root_ + "/settings.json.bak"));
    ASSERT_EQ(::lchown(primary.c_str(), ::geteuid(), ::getegid()), 0);
    fs::permissions(primary, fs::perms(0644));
    ASSERT_TRUE(settings_update(store(), {.poll_minutes = 60}));
    fs::remove(root_ + "/settings.json.bak");
  }
}

// A stored document may name its games any way it likes: it loads as it
// is, and an update keeps every entry instead of starting from defaults.
TEST_F(SettingsTrust, EntriesOfAnyGameIdSurviveLoadAndUpdate) {
  const std::string stored = R"({"poll_minutes":15,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
                             R"("per_game":{"Tamsel":{"channels":["live"],"mode":"x"},"../quon":{"channels":["beta"]},)"
                             R"("jeu\n2":{"channels":["live"]}}})";
  write_root("settings.json", stored);
  fs::permissions(root_ + "/settings.json", fs::perms(0600));
  LauncherSettings expected = doc_with_poll(15);
  expected.per_game["Tamsel"] = PerGameSettings{{"live"}, {}, "x", {}, {}, {}};
  expected.per_game["../quon"] = PerGameSettings{{"beta"}, {}, {}, {}, {}, {}};
  expected.per_game["jeu\n2"] = PerGameSettings{{"live"}, {}, {}, {}, {}, {}};

  auto loaded = settings_load_unlocked(store());
  EXPECT_EQ(loaded.settings, expected);
  EXPECT_FALSE(loaded.degraded);

  auto updated = settings_update(store(), {.poll_minutes = 60});
  ASSERT_TRUE(updated) << updated.error().display();
  expected.poll_minutes = 60;
  EXPECT_EQ(updated->settings, expected);
  EXPECT_EQ(in_root("settings.json"), text_of(expected));
  EXPECT_FALSE(fs::exists(root_ + "/settings.json.corrupt"));
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

// A load under the lock clears what killed saves left: temporary files of
// the primary and the backup that are this user's plain files, and nothing
// else.
TEST_F(SettingsTrust, ALoadUnderTheLockRemovesStaleTemporaryFilesOfOurs) {
  const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  const std::vector<std::string> ours = {"settings.json.tmp." + id, "settings.json.bak.tmp." + id};
  const std::vector<std::string> kept = {
      "other.json.tmp." + id,             // another record's
      "settings.json.corrupt.tmp." + id,  // the evidence copy's, written without the lock
      "settings.json.tmp.short",          // not a temporary name
      "settings.json.tmp." + id + "x",    // not one either
  };
  const std::string foreign = "settings.json.tmp.00000000-0000-4000-8000-000000000000";
  const std::string directory = "settings.json.bak.tmp.11111111-1111-4111-8111-111111111111";
  write_root("settings.json", text_of(doc_with_poll(15)));
  for (const auto& name : ours) write_root(name, "half a document");
  for (const auto& name : kept) write_root(name, "x");
  fs::create_directory(root_ + "/" + directory);
  write_root(foreign, "someone else's");
  const bool have_foreign = tamctl_test::give_to_another_user(root_ + "/" + foreign);
  if (!have_foreign) fs::remove(root_ + "/" + foreign);

  // A plain load takes no lock: a save may be writing those files now.
  (void)settings_load_unlocked(store());
  for (const auto& name : ours) EXPECT_TRUE(fs::exists(root_ + "/" + name)) << name;

  ASSERT_TRUE(settings_update(store(), {.poll_minutes = 60}));
  std::vector<std::string> expected = {".settings.lock", "settings.json", "settings.json.bak", directory};
  expected.insert(expected.end(), kept.begin(), kept.end());
  if (have_foreign) expected.push_back(foreign);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(root_entries(), expected);
}

}  // namespace
