// An installed launcher's options imported as per-game settings: where the
// file is looked for, what is refused, what a dry run reports, and what
// happens around a live instance.
#include "migrate/launcher_options_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "migration_owner_fixture.hpp"

namespace {

using namespace migrate_test;
using protocol::CoreError;
using protocol::FetchLogEntry;
using protocol::FetchLogKind;
using protocol::MigrationSettingsStep;
using protocol::PerSourceSettings;

// Each test gets its own MigrationOwnerFixture, whose games are tamsel (channels live and beta)
// and quon (channel live), so nothing stored by one test reaches another.
class LauncherOptionsImport : public ::testing::Test {
 protected:
  // The first two fields are left empty and the launcher directory is given twice, with the
  // installed_launcher kind.
  migrate::MigrationTarget target() const {
    return {"", "", fixture_.path("launcher"), fixture_.path("launcher"), protocol::SourceKind::installed_launcher};
  }
  // A new owner is taken from the fixture on every call, so a test may run the import more than
  // once. The std::expected result lets a test assert on the CoreError of a refused run.
  std::expected<protocol::MigrateExistingResponse, CoreError> run(bool dry_run = false) {
    auto owner = fixture_.owner();
    return migrate::import_installed_launcher(owner, target(), dry_run);
  }
  // Builds the fetch-log source string: "source:" plus the launcher directory, with "/file"
  // appended only when a file is named. For example, source("settings.json") gives
  // "source:<launcher>/settings.json".
  std::string source(const std::string& file = "") const {
    return "source:" + fixture_.path("launcher") + (file.empty() ? "" : "/" + file);
  }

  MigrationOwnerFixture fixture_;
};

// Every game that imports reports this step, and the report's aggregate settings step is this one
// when no game met a conflict.
MigrationSettingsStep imported() {
  return {"imported", "client-owned export settings applied for 'launcher'", "launcher"};
}

// The options sit under Contents/Resources, not at the root. Only allowlisted client arguments
// survive: "--evil" is dropped and the other two keep their order. jvmArgs is not stored, and
// pollMinutes leaves the stored value at 30.
TEST_F(LauncherOptionsImport, AllowlistedArgumentsAreImportedForEveryChannelOfEachGame) {
  fixture_.file("launcher/Contents/Resources/settings.json",
                R"({"clientArgs":["--safe-mode","--evil","-disable-telemetry"],"jvmArgs":["-Xmx8g"],"pollMinutes":5})");
  auto report = run();
  ASSERT_TRUE(report) << report.error().display();

  const std::vector<PerSourceSettings> results{{"tamsel", "live,beta", imported()}, {"quon", "live", imported()}};
  EXPECT_EQ(report->settings_results, results);
  EXPECT_EQ(report->settings, imported());
  EXPECT_EQ(report->migrated, std::vector<std::string>{fixture_.path("launcher")});
  EXPECT_TRUE(report->reverified);
  EXPECT_EQ(report->attempts, 1u);
  // One metadata entry names the root and one names the options file by its path relative to the
  // root.
  const std::vector<FetchLogEntry> log{
      {source(), FetchLogKind::metadata, "installed-launcher root (" + fixture_.path("launcher") + ")"},
      {source("Contents/Resources/settings.json"), FetchLogKind::metadata,
       "launcher options read from Contents/Resources/settings.json"},
  };
  EXPECT_EQ(report->fetch_log, log);

  const auto stored = fixture_.stored().settings;
  const std::vector<std::string> args{"--safe-mode", "-disable-telemetry"};
  // Stored channels come out sorted, so the "live,beta" of the report is stored as beta, live.
  EXPECT_EQ(stored.per_game.at("tamsel").channels, (std::vector<std::string>{"beta", "live"}));
  EXPECT_EQ(stored.per_game.at("tamsel").client_args, args);
  EXPECT_FALSE(stored.per_game.at("tamsel").jvm_args);
  EXPECT_EQ(stored.per_game.at("quon").channels, std::vector<std::string>{"live"});
  EXPECT_EQ(stored.per_game.at("quon").client_args, args);
  EXPECT_EQ(stored.poll_minutes, 30u);                // launcher-wide values never come along
  EXPECT_EQ(fixture_.settings_changes().size(), 3u);  // tamsel live, tamsel beta, quon live
}

// Of the two client arguments, "--x" is refused, which gives the "1 client arg(s) refused" in each
// game's dry-run step. No settings file appears under the fixture root and no settings change is
// recorded.
TEST_F(LauncherOptionsImport, ADryRunReportsWhatWouldImportAndWritesNothing) {
  fixture_.file("launcher/settings.json", R"({"clientArgs":["--safe-mode","--x"]})");
  auto report = run(/*dry_run=*/true);
  ASSERT_TRUE(report) << report.error().display();
  const std::vector<PerSourceSettings> results{
      {"tamsel", "live,beta",
       migrate::not_migrated_step("dry run: launcher options for 'tamsel' would import (1 client arg(s) refused)")},
      {"quon", "live",
       migrate::not_migrated_step("dry run: launcher options for 'quon' would import (1 client arg(s) refused)")},
  };
  EXPECT_EQ(report->settings_results, results);
  EXPECT_TRUE(report->migrated.empty());
  EXPECT_FALSE(report->reverified);
  EXPECT_FALSE(std::filesystem::exists(fixture_.root() + "/settings.json"));
  EXPECT_TRUE(fixture_.settings_changes().empty());
}

// tamsel/live already holds client_args, so none of tamsel's channels import. The aggregate
// settings step takes the conflict even though quon imported.
TEST_F(LauncherOptionsImport, AConflictingValueImportsNothingForItsGame) {
  fixture_.stored_per_game(R"({"tamsel":{"channels":["live"],"client_args":["--safe-mode"]}})");
  fixture_.file("launcher/settings.json", R"({"clientArgs":["-disable-telemetry"]})");
  auto report = run();
  ASSERT_TRUE(report) << report.error().display();
  const MigrationSettingsStep conflict{
      "not_migrated", "settings conflict for tamsel/live: client_args already set by another source; not overwriting",
      "launcher"};
  EXPECT_EQ(report->settings_results[0], (PerSourceSettings{"tamsel", "live,beta", conflict}));
  EXPECT_EQ(report->settings, conflict);
  // quon had nothing set, so its import counts for the target.
  EXPECT_EQ(report->settings_results[1], (PerSourceSettings{"quon", "live", imported()}));
  EXPECT_EQ(report->migrated.size(), 1u);
  // tamsel keeps its stored channel list: beta is not added beside live.
  EXPECT_EQ(fixture_.stored().settings.per_game.at("tamsel").channels, std::vector<std::string>{"live"});
}

// The first half uses an empty launcher directory, so no options file is found and the fetch log
// holds only the root entry.
TEST_F(LauncherOptionsImport, OptionsThatMapToNothingAndAMissingFileAreOutcomes) {
  fixture_.dir("launcher");
  auto none = run();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->settings, migrate::not_migrated_step("installed-launcher root holds no launcher options"));
  EXPECT_TRUE(none->settings_results.empty());
  EXPECT_EQ(none->fetch_log.size(), 1u);

  // jvmArgs is not stored, "--debug" is not on the allowlist and poll_minutes is not taken, so
  // each game reports not_migrated with an empty channel string.
  fixture_.file("launcher/settings.json", R"({"jvmArgs":["-Xmx8g"],"clientArgs":["--debug"],"poll_minutes":9})");
  auto nothing = run();
  ASSERT_TRUE(nothing);
  const std::vector<PerSourceSettings> results{
      {"tamsel", "", migrate::not_migrated_step("launcher options map to nothing allowlisted for 'tamsel'")},
      {"quon", "", migrate::not_migrated_step("launcher options map to nothing allowlisted for 'quon'")},
  };
  EXPECT_EQ(nothing->settings_results, results);
  EXPECT_FALSE(std::filesystem::exists(fixture_.root() + "/settings.json"));
}

// Each case plants a bad file or root and must be refused with the exact CoreError. No settings
// file may be written by any of them.
TEST_F(LauncherOptionsImport, UnusableOptionsAndRootsAreRefused) {
  const std::string launcher = fixture_.path("launcher");
  const struct {
    const char* label;
    std::function<void()> plant;
    CoreError error;
  } cases[] = {
      {"not JSON", [&] { fixture_.file("launcher/settings.json", "{"); },
       refused("launcher options are not a JSON object (EOF while parsing an object at line 1 column 1): NOT "
               "MIGRATED")},
      {"not an object", [&] { fixture_.file("launcher/settings.json", "[]"); },
       refused("launcher options are not a JSON object: NOT MIGRATED")},
      // The second place is not tried when the first cannot be read.
      {"a FIFO",
       [&] {
         // A valid options file sits in the second place, yet the FIFO at the first place ends the
         // run.
         fixture_.file("launcher/Contents/Resources/settings.json", "{}");
         ASSERT_EQ(::mkfifo((launcher + "/settings.json").c_str(), 0600), 0);
       },
       refused("launcher options unreadable (refusing non-regular file Special at " + launcher +
               "/settings.json): NOT MIGRATED")},
      {"a linked root",
       [&] {
         fixture_.file("real/settings.json", "{}");
         // The launcher path becomes a directory symlink to a real directory holding valid
         // options, so the refusal comes from binding the root.
         std::filesystem::create_directory_symlink(fixture_.path("real"), launcher);
       },
       refused("installed-launcher source unreadable: io error: refusing linked or unopenable migration source root "
               "at " +
               launcher + ": refusing non-directory or reparse-point path component")},
  };
  for (const auto& c : cases) {
    // Both trees are cleared, so one case's plant cannot leak into the next.
    std::filesystem::remove_all(launcher);
    std::filesystem::remove_all(fixture_.path("real"));
    // The linked-root case needs the launcher path absent, because its plant creates the symlink
    // there.
    if (std::string_view(c.label) != "a linked root") fixture_.dir("launcher");
    c.plant();
    auto report = run();
    ASSERT_FALSE(report) << c.label;
    EXPECT_EQ(report.error(), c.error) << c.label;
  }
  EXPECT_FALSE(std::filesystem::exists(fixture_.root() + "/settings.json"));
}

// quon has a "starting" instance and tamsel only a stopped one. tamsel is imported before quon is
// reached, so the run fails with a Conflict while tamsel's mode stays stored.
TEST_F(LauncherOptionsImport, ALiveInstanceStopsTheImportAtItsGame) {
  fixture_.file("launcher/settings.json", R"({"mode":"windowed"})");
  fixture_.instance("i-1", "quon", "starting");
  fixture_.instance("i-2", "tamsel", "stopped");
  auto report = run();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(),
            CoreError(CoreError::Conflict{
                "migration refused: live supervised instance(s) of 'quon' are running; stop them first"}));
  // tamsel came first and stays imported.
  const auto stored = fixture_.stored().settings;
  EXPECT_EQ(stored.per_game.at("tamsel").mode, "windowed");
  EXPECT_FALSE(stored.per_game.contains("quon"));
}

}  // namespace
