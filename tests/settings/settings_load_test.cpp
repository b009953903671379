// The load's fallback chain: which source gives the document, whether it is
// degraded, what evidence is kept and what is logged and written.
#include <gtest/gtest.h>

#include "settings/settings_fixture.hpp"

namespace {

using namespace settings_test;
using launcher_core::settings::settings_load_unlocked;

// How plant prepares each file: nothing, a broken document, a valid one, a directory in its place,
// or a link to a file outside the root that is mode 0644 (link) or 0666 (open_link).
enum class Src { absent, broken, valid, unreadable, link, open_link };
// Which source the loaded document must come from; each source gets a distinct poll_minutes so the
// result shows which one won.
enum class Gives { primary, backup, legacy, defaults };

const std::string kBroken = "{";
// The working directory's file uses camelCase keys; the import gives legacy_doc, with no JVM
// arguments even though this text lists -Xmx2G.
const std::string kLegacy = R"({"pollMinutes": 20, "trayOnClose": false, "jvmArgs": ["-Xmx2G"]})";
// Logged when the primary parses badly, before its bytes are copied to settings.json.corrupt.
const std::string kUnusableWarning =
    "warn settings.json unusable: serialization error: EOF while parsing an object at line 1 column 1. "
    "Preserving corruption evidence";
// Logged whenever the backup supplies the document, with or without a primary.
const std::string kBackupWarning = "warn Loaded last-good settings from backup (.bak). Operating degraded.";
const std::string kMigrated = "info Migrated legacy settings from CWD settings.json";

// The document the import yields from kLegacy: poll 20, tray_on_close off, and a tamsel entry on
// channels live and beta.
LauncherSettings legacy_doc() {
  LauncherSettings doc;
  doc.poll_minutes = 20;
  doc.tray_on_close = false;
  doc.per_game["tamsel"] = PerGameSettings{{"live", "beta"}, {}, {}, {}, {}, {}};
  return doc;
}

class SettingsLoad : public SettingsFixture {
 protected:
  // valid is the text to write for Src::valid and as the link target's contents.
  void plant(const std::string& dir, const std::string& name, Src src, const std::string& valid) {
    const std::string path = dir + "/" + name;
    switch (src) {
      case Src::absent:
        break;
      case Src::broken:
        write_file(path, kBroken);
        break;
      case Src::valid:
        write_file(path, valid);
        break;
      case Src::unreadable:
        fs::create_directory(path);
        break;
      case Src::link:
      case Src::open_link:
        // The target sits outside the root so root_entries lists only the link itself.
        write_file(tmp_ / "elsewhere.json", valid);
        // 0666 lets others write the target, so the load refuses to follow that link.
        fs::permissions(tmp_ / "elsewhere.json", fs::perms(src == Src::link ? 0644 : 0666));
        fs::create_symlink(tmp_ / "elsewhere.json", path);
        break;
    }
  }
};

TEST_F(SettingsLoad, FallbackChainTable) {
  // A directory primary fails at open; the evidence copy then fails at open too, giving two
  // warnings.
  const std::string failed_dir = "warn Failed to read settings.json: open " + root_ +
                                 "/settings.json: Is a directory. Preserving corruption evidence";
  const std::string no_copy_dir =
      "warn Could not preserve settings corruption evidence: open " + root_ + "/settings.json: Is a directory";
  // A refused link names its target in the read error, while the evidence copy refuses the link
  // path itself.
  const std::string failed_link = "warn Failed to read settings.json: read " + (tmp_ / "elsewhere.json") +
                                  ": mode 0666 lets group or others write. Preserving corruption evidence";
  const std::string no_copy_link =
      "warn Could not preserve settings corruption evidence: open " + root_ + "/settings.json: is a symbolic link";
  const struct {
    const char* name;
    Src primary, backup, legacy;
    Gives gives;
    bool degraded;
    // Sorted root entries after the load; .settings.lock appears only in the legacy cases, where
    // the import is saved, so a load alone takes no lock.
    std::vector<std::string> entries;
    std::vector<std::string> logs;
  } cases[] = {
      {"nothing anywhere", Src::absent, Src::absent, Src::absent, Gives::defaults, false, {}, {}},
      {"valid primary wins",
       Src::valid,
       Src::broken,
       Src::valid,
       Gives::primary,
       false,
       {"settings.json", "settings.json.bak"},
       {}},
      {"valid primary alone", Src::valid, Src::absent, Src::absent, Gives::primary, false, {"settings.json"}, {}},
      {"broken primary, valid backup",
       Src::broken,
       Src::valid,
       Src::valid,
       Gives::backup,
       true,
       {"settings.json", "settings.json.bak", "settings.json.corrupt"},
       {kUnusableWarning, kBackupWarning}},
      {"broken primary alone",
       Src::broken,
       Src::absent,
       Src::absent,
       Gives::defaults,
       true,
       {"settings.json", "settings.json.corrupt"},
       {kUnusableWarning}},
      {"broken primary and backup",
       Src::broken,
       Src::broken,
       Src::absent,
       Gives::defaults,
       true,
       {"settings.json", "settings.json.bak", "settings.json.corrupt"},
       {kUnusableWarning}},
      {"no primary, valid backup",
       Src::absent,
       Src::valid,
       Src::valid,
       Gives::backup,
       true,
       {"settings.json.bak"},
       {kBackupWarning}},
      {"no primary, broken backup: no log, no evidence",
       Src::absent,
       Src::broken,
       Src::absent,
       Gives::defaults,
       true,
       {"settings.json.bak"},
       {}},
      {"legacy only: imported and saved",
       Src::absent,
       Src::absent,
       Src::valid,
       Gives::legacy,
       false,
       {".settings.lock", "settings.json", "settings.json.bak"},
       {kMigrated}},
      {"legacy saved over broken primary and backup",
       Src::broken,
       Src::broken,
       Src::valid,
       Gives::legacy,
       false,
       {".settings.lock", "settings.json", "settings.json.bak", "settings.json.corrupt"},
       {kUnusableWarning, kMigrated}},
      {"broken legacy alone is ignored", Src::absent, Src::absent, Src::broken, Gives::defaults, false, {}, {}},
      {"broken primary, broken legacy",
       Src::broken,
       Src::absent,
       Src::broken,
       Gives::defaults,
       true,
       {"settings.json", "settings.json.corrupt"},
       {kUnusableWarning}},
      // A primary that exists but cannot be read is not absent.
      {"unreadable primary, valid backup",
       Src::unreadable,
       Src::valid,
       Src::absent,
       Gives::backup,
       true,
       {"settings.json", "settings.json.bak"},
       {failed_dir, no_copy_dir, kBackupWarning}},
      {"unreadable primary alone",
       Src::unreadable,
       Src::absent,
       Src::absent,
       Gives::defaults,
       true,
       {"settings.json"},
       {failed_dir, no_copy_dir}},
      {"unreadable primary: legacy imported but not saved over it",
       Src::unreadable,
       Src::absent,
       Src::valid,
       Gives::legacy,
       false,
       {".settings.lock", "settings.json"},
       {failed_dir, no_copy_dir, kMigrated}},
      {"unreadable backup is not absent",
       Src::absent,
       Src::unreadable,
       Src::absent,
       Gives::defaults,
       true,
       {"settings.json.bak"},
       {}},
      {"primary is a link to the user's own file: followed",
       Src::link,
       Src::broken,
       Src::valid,
       Gives::primary,
       false,
       {"settings.json", "settings.json.bak"},
       {}},
      {"primary is a link to a file others may write: not followed",
       Src::open_link,
       Src::absent,
       Src::absent,
       Gives::defaults,
       true,
       {"settings.json"},
       {failed_link, no_copy_link}},
  };
  // Each case starts from empty directories and no leftover link target.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(cwd_);
    fs::remove_all(tmp_ / "elsewhere.json");
    fs::create_directory(root_);
    fs::create_directory(cwd_);
    // A fresh sink per case keeps earlier cases' records out of logged(); TearDown still restores
    // the sink saved in SetUp.
    sink_ = std::make_shared<log::CaptureSink>();
    log::set_sink(sink_);
    // Primary holds poll 15, backup 45 and legacy 20, so the poll value reveals the source.
    plant(root_, "settings.json", c.primary, text_of(doc_with_poll(15)));
    plant(root_, "settings.json.bak", c.backup, text_of(doc_with_poll(45)));
    plant(cwd_, "settings.json", c.legacy, kLegacy);

    auto loaded = settings_load_unlocked(store());

    LauncherSettings expected;
    switch (c.gives) {
      case Gives::primary:
        expected = doc_with_poll(15);
        break;
      case Gives::backup:
        expected = doc_with_poll(45);
        break;
      case Gives::legacy:
        expected = legacy_doc();
        break;
      case Gives::defaults:
        break;
    }
    // A degraded load marks the returned settings as degraded too, not just the result flag.
    if (c.degraded) expected.degraded = true;
    EXPECT_EQ(loaded.settings, expected);
    EXPECT_EQ(loaded.degraded, c.degraded);
    EXPECT_EQ(root_entries(), c.entries);
    EXPECT_EQ(logged(), c.logs);
    // The evidence copy holds the broken primary's bytes exactly.
    if (c.primary == Src::broken) {
      EXPECT_EQ(in_root("settings.json.corrupt"), kBroken);
    }
    // A directory primary cannot take the import, so the saved files are checked only for the
    // other legacy cases.
    if (c.gives == Gives::legacy && c.primary != Src::unreadable) {
      // Neither file held a usable document, so both take the import.
      EXPECT_EQ(in_root("settings.json"), text_of(legacy_doc()));
      EXPECT_EQ(in_root("settings.json.bak"), text_of(legacy_doc()));
    }
  }
}

// poll_minutes 0 parses but fails validation (allowed range 1 to 1440), so the file counts as
// unusable and the validator's text appears in the warning.
TEST_F(SettingsLoad, PrimaryFailingValidationIsUnusableWithTheValidatorsText) {
  const std::string zero = R"({"poll_minutes": 0, "download_bandwidth_limit_kbps": 0, "tray_on_close": true})";
  write_root("settings.json", zero);
  auto loaded = settings_load_unlocked(store());
  EXPECT_TRUE(loaded.degraded);
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "warn settings.json unusable: invalid argument for 'set_settings': poll_minutes must be "
                          "between 1 and 1440, got 0. Preserving corruption evidence"}));
  EXPECT_EQ(in_root("settings.json.corrupt"), zero);
  // The unusable primary stays as it was; the load only copies it.
  EXPECT_EQ(in_root("settings.json"), zero);
}

// A degraded key stored in the file is ignored on load, so a valid file never reads as degraded.
TEST_F(SettingsLoad, DegradedKeyInTheFileIsDropped) {
  write_root("settings.json",
             R"({"poll_minutes": 15, "download_bandwidth_limit_kbps": 0, "tray_on_close": true, "degraded": true})");
  auto loaded = settings_load_unlocked(store());
  EXPECT_FALSE(loaded.degraded);
  EXPECT_EQ(loaded.settings, doc_with_poll(15));
}

// An existing settings.json.corrupt link is replaced by a regular file and its target is never
// written; a later broken primary overwrites the older copy, which is kept owner-only (0600).
TEST_F(SettingsLoad, EvidenceReplacesAnOlderCopyAndNeverWritesThroughALink) {
  write_file(tmp_ / "victim", "keep me");
  fs::create_symlink(tmp_ / "victim", root_ + "/settings.json.corrupt");
  write_root("settings.json", "{\"poll_minutes\":");
  (void)settings_load_unlocked(store());
  EXPECT_EQ(read_file(tmp_ / "victim"), "keep me");
  EXPECT_EQ(in_root("settings.json.corrupt"), "{\"poll_minutes\":");

  write_root("settings.json", "[]");
  (void)settings_load_unlocked(store());
  EXPECT_EQ(in_root("settings.json.corrupt"), "[]");
  EXPECT_EQ(fs::status(root_ + "/settings.json.corrupt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Loading broken primaries makes no lock file and no backup.
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"settings.json", "settings.json.corrupt"}));
}

// With no data root the load gives defaults and does not create the root.
TEST_F(SettingsLoad, MissingDataRootGivesDefaultsAndCreatesNothing) {
  fs::remove_all(root_);
  auto loaded = settings_load_unlocked(store());
  EXPECT_EQ(loaded.settings, LauncherSettings{});
  EXPECT_FALSE(loaded.degraded);
  EXPECT_FALSE(fs::exists(root_));
}

// The working directory is the data root: the primary is the legacy file
// too, so an object the legacy rules can read is taken in and saved.
TEST_F(SettingsLoad, PrimaryThatIsALegacyObjectIsImportedWhenRootIsTheWorkingDirectory) {
  const std::string legacy = R"({"pollMinutes": 15, "theme": "dark"})";
  write_root("settings.json", legacy);
  // The working directory passed is the root itself, so the primary is also read as the legacy
  // file.
  launcher_core::settings::SettingsStore same(root_, platform::posix_file_system(), root_);
  auto loaded = settings_load_unlocked(same);
  LauncherSettings expected;
  expected.poll_minutes = 15;
  expected.per_game["tamsel"] = PerGameSettings{{"live", "beta"}, {}, {}, {}, {}, {}};
  EXPECT_EQ(loaded.settings, expected);
  EXPECT_FALSE(loaded.degraded);
  EXPECT_EQ(in_root("settings.json"), text_of(expected));
  // The primary first fails as a current document, so its legacy text is kept as evidence before
  // the import is saved over it.
  EXPECT_EQ(in_root("settings.json.corrupt"), legacy);
  // Two records are logged; only the second, the migration notice, is checked.
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_EQ(logged()[1], kMigrated);
}

}  // namespace
