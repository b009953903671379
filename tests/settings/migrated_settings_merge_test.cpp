// The migrated settings merge: the launch-argument allowlist, the conflict
// rendering, and the locked merge into the store.
#include "settings/migrated_settings_merge.hpp"

#include <gtest/gtest.h>

#include "settings/launch_arg_allowlist.hpp"
#include "settings/settings_fixture.hpp"

namespace {

using namespace settings_test;
using launcher_core::protocol::CoreError;
using namespace launcher_core::settings;
using Args = std::vector<std::string>;
using Kind = SettingsImportOutcome::Kind;

// Each case passes client and JVM argument lists through the allowlist and gives the client list
// that must survive and the counts returned. Read against the data, the counts are kept client
// arguments, dropped client arguments and dropped JVM arguments: the first case keeps 2 of 6
// client arguments, drops 4, and drops its 1 JVM argument, giving {2, 4, 1}. A name is kept with
// one or two leading dashes but not three, without "=value", and only in its exact case.
TEST(LaunchArgAllowlist, Table) {
  const struct {
    std::optional<Args> client, jvm;
    std::optional<Args> kept;
    LaunchArgCounts counts;
  } cases[] = {
      {Args{"--safe-mode", "-disable-telemetry", "safe-mode", "--safe-mode=1", "---safe-mode", "--Safe-Mode"},
       Args{"-Xmx2G"},
       Args{"--safe-mode", "-disable-telemetry"},
       {2, 4, 1}},
      {Args{"--disable-telemetry", "-safe-mode"}, std::nullopt, Args{"--disable-telemetry", "-safe-mode"}, {2, 0, 0}},
      {Args{"--server", "evil", "-", "--"}, Args{"-javaagent:x", "-Dy=z", "-cp"}, std::nullopt, {0, 4, 3}},
      {Args{}, Args{}, std::nullopt, {0, 0, 0}},
      {std::nullopt, std::nullopt, std::nullopt, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The aggregate order is channels, scale, mode, hw_accel, JVM arguments, client arguments, as
    // the conflict names in the next test bear out; the other fields are fixed so the last check
    // can show they pass through untouched.
    PerGameSettings entry{{"live"}, 1.5, "m", {}, c.jvm, c.client};
    // The allowlist edits the entry in place and returns the counts.
    EXPECT_EQ(allowlist_migrated_launch_args(entry), c.counts);
    // JVM arguments are always cleared, and a client list left empty becomes absent rather than an
    // empty list, as the fourth case (empty in, nullopt out) shows.
    EXPECT_EQ(entry, (PerGameSettings{{"live"}, 1.5, "m", {}, std::nullopt, c.kept}));
  }
}

// Rendering gives either a SettingsConflict message or a MergedSettingsEntry holding the merged
// entry, the names of the fields it filled in field order, and whether anything changed. A field
// set on both sides with different values is a conflict, and then nothing is merged at all.
// Conflict names are sorted and joined with ", ".
TEST(RenderSettingsConflicts, Table) {
  using E = PerGameSettings;
  const struct {
    const char* name;
    std::optional<E> stored;
    const char* channel;
    E imported;
    // Holds either the conflict text or the merged result, whichever the case expects.
    RenderedSettingsMerge expected;
  } cases[] = {
      {"one field differs: nothing merged, not even the scale", E{{"live"}, {}, "a", {}, {}, {}}, "live",
       E{{"live"}, 2.0, "b", {}, {}, {}},
       SettingsConflict{"settings conflict for tamsel/live: mode already set by another source; not overwriting"}},
      {"names sorted", E{{"live"}, 1.0, "a", {}, {}, {}}, "beta", E{{"live"}, 2.0, "b", {}, {}, {}},
       SettingsConflict{
           "settings conflict for tamsel/beta: mode, scale already set by another source; not overwriting"}},
      {"every field", E{{"live"}, 1.0, "a", "x", Args{"-a"}, Args{"--safe-mode"}}, "live",
       E{{"live"}, 1.25, "b", "y", Args{"-b"}, Args{"-safe-mode"}},
       SettingsConflict{"settings conflict for tamsel/live: client_args, hw_accel, jvm_args, mode, scale already set "
                        "by another source; not overwriting"}},
      {"fills the absent field and adds the channel, sorted", E{{"beta"}, {}, {}, {}, {}, {}}, "live",
       E{{"beta"}, {}, "x", {}, {}, {}}, MergedSettingsEntry{E{{"beta", "live"}, {}, "x", {}, {}, {}}, {"mode"}, true}},
      {"no stored entry: the channel given, not the imported ones", std::nullopt, "beta",
       E{{"live"}, 1.5, {}, {}, {}, Args{"--safe-mode"}},
       MergedSettingsEntry{E{{"beta"}, 1.5, {}, {}, {}, Args{"--safe-mode"}}, {"scale", "client_args"}, true}},
      {"equal values: nothing changes", E{{"live"}, 2.0, "a", {}, {}, {}}, "live", E{{"live"}, 2.0, "a", {}, {}, {}},
       MergedSettingsEntry{E{{"live"}, 2.0, "a", {}, {}, {}}, {}, false}},
      {"only the channel is new", E{{"live"}, 2.0, {}, {}, {}, {}}, "beta", E{{"live"}, 2.0, {}, {}, {}, {}},
       MergedSettingsEntry{E{{"beta", "live"}, 2.0, {}, {}, {}, {}}, {}, true}},
      {"argument lists compared joined by line feeds", E{{"live"}, {}, {}, {}, Args{"-a", "-b"}, {}}, "live",
       E{{"live"}, {}, {}, {}, Args{"-a\n-b"}, {}},
       MergedSettingsEntry{E{{"live"}, {}, {}, {}, Args{"-a", "-b"}, {}}, {}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null stored pointer stands for a game with no entry yet; then the result's channels are
    // only the channel argument, not the imported entry's own channels.
    EXPECT_EQ(render_settings_conflicts(c.stored ? &*c.stored : nullptr, "tamsel", c.channel, c.imported), c.expected);
  }
}

// Adds a helper that stores a document with poll_minutes 15 and a single tamsel entry, so a later
// comparison of the whole file shows nothing but that entry changed.
class MigratedSettingsMerge : public SettingsFixture {
 protected:
  void store_entry(const PerGameSettings& entry) {
    LauncherSettings doc = doc_with_poll(15);
    doc.per_game["tamsel"] = entry;
    write_root("settings.json", text_of(doc));
  }
};

// Every case is rejected as an InvalidArgument tagged "migrate_existing". A 65-character or empty
// game name is refused, the channel check is case-sensitive, and an entry with scale 5.0 or with
// no channels is invalid.
TEST_F(MigratedSettingsMerge, ArgumentsAreCheckedBeforeAnyFile) {
  const PerGameSettings good{{"live"}, {}, "x", {}, {}, {}};
  const struct {
    std::string game, channel;
    PerGameSettings entry;
    std::string message;
  } cases[] = {
      {std::string(65, 'a'), "live", good, "import game must name a game"},
      {"", "live", good, "import game must name a game"},
      {"tamsel", "Live", good, "import channel 'Live' is not a known channel"},
      {"tamsel", "live", PerGameSettings{{"live"}, 5.0, {}, {}, {}, {}}, "import entry for 'tamsel' is invalid"},
      {"tamsel", "live", PerGameSettings{{}, {}, "x", {}, {}, {}}, "import entry for 'tamsel' is invalid"},
  };
  // With the data root gone, the final check proves no argument check created or touched any file.
  fs::remove_all(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto outcome = settings_import_migrated_entries(store(), c.game, c.channel, c.entry);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), CoreError(CoreError::InvalidArgument{"migrate_existing", c.message}));
  }
  EXPECT_FALSE(fs::exists(root_));
}

// An entry holding only its channels carries no setting, so nothing is read or written and the
// root stays absent.
TEST_F(MigratedSettingsMerge, ChannelsOnlyIsNothingToImport) {
  fs::remove_all(root_);
  auto outcome =
      settings_import_migrated_entries(store(), "tamsel", "live", PerGameSettings{{"live"}, {}, {}, {}, {}, {}});
  ASSERT_TRUE(outcome);
  // The outcome holds the kind, the filled field names, the conflict message, and the document
  // sections written; none is written here.
  EXPECT_EQ(*outcome, (SettingsImportOutcome{Kind::NothingToImport, {}, {}, {}}));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(MigratedSettingsMerge, MergesOnceAndThenChangesNothing) {
  store_entry(PerGameSettings{{"beta"}, {}, {}, {}, {}, {}});
  const PerGameSettings incoming{{"live"}, {}, "x", {}, {}, {}};
  auto first = settings_import_migrated_entries(store(), "tamsel", "live", incoming);
  ASSERT_TRUE(first) << first.error().display();
  // Only mode is filled, the channel list gains live sorted after beta, and per_game is reported
  // as written.
  EXPECT_EQ(*first, (SettingsImportOutcome{Kind::Merged, {"mode"}, {}, {"per_game"}}));
  LauncherSettings expected = doc_with_poll(15);
  expected.per_game["tamsel"] = PerGameSettings{{"beta", "live"}, {}, "x", {}, {}, {}};
  EXPECT_EQ(in_root("settings.json"), text_of(expected));

  // A save now would fail at its first step: success shows none was made.
  ScopedSettingsFailpoint no_save("backup_create", root_);
  // The same import again fills nothing and adds no channel, so it still reports Merged but with
  // no written sections.
  auto second = settings_import_migrated_entries(store(), "tamsel", "live", incoming);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, (SettingsImportOutcome{Kind::Merged, {}, {}, {}}));
  EXPECT_EQ(in_root("settings.json"), text_of(expected));
}

// The failpoint makes any save fail, so a successful Conflicted outcome shows the conflict stops
// before writing.
TEST_F(MigratedSettingsMerge, ConflictWritesNothing) {
  store_entry(PerGameSettings{{"live"}, {}, "a", {}, {}, {}});
  ScopedSettingsFailpoint no_save("backup_create", root_);
  auto outcome =
      settings_import_migrated_entries(store(), "tamsel", "live", PerGameSettings{{"live"}, 2.0, "b", {}, {}, {}});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(*outcome, (SettingsImportOutcome{Kind::Conflicted,
                                             {},
                                             "settings conflict for tamsel/live: mode already set by another source; "
                                             "not overwriting",
                                             {}}));
}

// A game missing from the stored document is merged as new; a failing save surfaces as the Io
// error and leaves the store ready for a retry.
TEST_F(MigratedSettingsMerge, NewGameEntryIsSavedAndSaveFailuresAreReturned) {
  write_root("settings.json", text_of(doc_with_poll(15)));
  const PerGameSettings incoming{{"live"}, 1.5, {}, {}, {}, Args{"--safe-mode"}};
  {
    // Scoped to the block, so the failpoint is gone before the retry.
    ScopedSettingsFailpoint failing("primary_rename", root_);
    auto failed = settings_import_migrated_entries(store(), "quon", "beta", incoming);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), CoreError(CoreError::Io{"settings durability failpoint 'primary_rename'"}));
  }
  auto outcome = settings_import_migrated_entries(store(), "quon", "beta", incoming);
  ASSERT_TRUE(outcome);
  // scale and client_args are reported in field order, not sorted.
  EXPECT_EQ(*outcome, (SettingsImportOutcome{Kind::Merged, {"scale", "client_args"}, {}, {"per_game"}}));
  LauncherSettings expected = doc_with_poll(15);
  // The new entry takes the channel argument beta, not the imported live.
  expected.per_game["quon"] = PerGameSettings{{"beta"}, 1.5, {}, {}, {}, Args{"--safe-mode"}};
  EXPECT_EQ(in_root("settings.json"), text_of(expected));
}

// A settings.json that is a directory cannot be opened, and the merge fails with that Io error.
TEST_F(MigratedSettingsMerge, UnreadablePrimaryFailsWithoutWriting) {
  fs::create_directory(root_ + "/settings.json");
  auto outcome =
      settings_import_migrated_entries(store(), "tamsel", "live", PerGameSettings{{"live"}, {}, "x", {}, {}, {}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), CoreError(CoreError::Io{"open " + root_ + "/settings.json: Is a directory"}));
  // Only the lock file appears beside the directory: the lock is taken before the read, and no
  // backup or evidence copy is made.
  EXPECT_EQ(root_entries(), (std::vector<std::string>{".settings.lock", "settings.json"}));
}

}  // namespace
