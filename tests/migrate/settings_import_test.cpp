// Settings brought in by a migration: mapped for one game and channel, the
// launch arguments filtered, merged without overwriting, saved and
// announced; and the evidence gate in front of every production migration.
#include "migrate/settings_import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "migrate/client_evidence_gate.hpp"
#include "migration_owner_fixture.hpp"

namespace {

using namespace migrate_test;
using launcher_core::json::Object;
using protocol::CoreError;
using protocol::MigrationSettingsStep;

// Parses JSON text and returns its top-level object. A parse failure or a value that is not an
// object is reported along with the text.
Object object_of(const std::string& text) {
  auto value = launcher_core::json::from_text<launcher_core::json::Value>(text);
  EXPECT_TRUE(value && value->if_object()) << text;
  return *value->if_object();
}

// Builds the expected step. The profile defaults to "p", the one most imports here pass.
MigrationSettingsStep step(const char* status, std::string detail, const char* profile = "p") {
  return MigrationSettingsStep{status, std::move(detail), profile};
}

// Each case starts from a fresh fixture, optionally with a stored tamsel entry, and imports into
// tamsel/live. Launcher-wide values alone and JVM arguments alone map to nothing allowlisted. Of
// the five client arguments, three are refused and counted in the detail, yet the import still
// applies the rest. A stored mode and scale that differ are both listed as conflicts and nothing
// is written. A stored value that matches the export is no conflict, and the new scale imports.
TEST(ExportSettingsImport, EachOutcomeIsItsStep) {
  const struct {
    const char* label;
    std::string stored;  // a per_game entry of tamsel already in settings.json, or ""
    std::string settings;
    MigrationSettingsStep expected;
  } cases[] = {
      {"launcher-wide values only", "", R"({"poll_minutes":5,"trayOnClose":false})",
       step("not_migrated", "export settings mapped to nothing allowlisted")},
      {"JVM arguments only", "", R"({"jvmArgs":["-Xmx4g"]})",
       step("not_migrated", "export settings mapped to nothing allowlisted")},
      {"arguments partly refused", "",
       R"({"clientArgs":["--safe-mode","-disable-telemetry","--safe-mode=1","---safe-mode","--other"]})",
       step(
           "imported",
           "client-owned export settings applied for 'p' (3 client arg(s) and 0 jvm arg(s) refused: not allowlisted)")},
      {"a value set elsewhere", R"({"channels":["live"],"mode":"b","scale":1.0})", R"({"mode":"a","scale":1.5})",
       step("not_migrated",
            "settings conflict for tamsel/live: mode, scale already set by another source; not overwriting")},
      {"the same value", R"({"channels":["live"],"mode":"a"})", R"({"mode":"a","scale":2})",
       step("imported", "client-owned export settings applied for 'p'")},
  };
  for (const auto& c : cases) {
    MigrationOwnerFixture fixture;
    // The stored entry is wrapped under the tamsel key of per_game.
    if (!c.stored.empty()) fixture.stored_per_game(R"({"tamsel":)" + c.stored + "}");
    auto owner = fixture.owner();
    auto imported = migrate::export_settings_import(owner.settings, "tamsel", "live", object_of(c.settings), "p");
    ASSERT_TRUE(imported) << c.label << ": " << imported.error().display();
    EXPECT_EQ(*imported, c.expected) << c.label;
  }
}

// Importing for beta over a stored live entry adds "beta" to the channel list, kept sorted, and
// adds the client argument. The same entry is saved to settings.json, set in the owner's state,
// and announced once as a change to per_game.
TEST(ExportSettingsImport, AnImportIsSavedHeldByTheOwnerAndAnnouncedOnlyWhenSomethingChanged) {
  MigrationOwnerFixture fixture;
  fixture.stored_per_game(R"({"tamsel":{"channels":["live"],"scale":1.5}})");
  auto owner = fixture.owner();
  const Object settings = object_of(R"({"scale":1.5,"clientArgs":["--safe-mode"]})");

  ASSERT_TRUE(migrate::export_settings_import(owner.settings, "tamsel", "beta", settings, "p"));
  const auto entry = fixture.stored().settings.per_game.at("tamsel");
  EXPECT_EQ(entry.channels, (std::vector<std::string>{"beta", "live"}));
  EXPECT_EQ(entry.client_args, std::vector<std::string>{"--safe-mode"});
  EXPECT_EQ(fixture.state()->lock()->settings.per_game.at("tamsel"), entry);
  EXPECT_EQ(fixture.settings_changes(), std::vector<std::vector<std::string>>{{"per_game"}});

  // Nothing new the second time; a conflict changes nothing either.
  ASSERT_TRUE(migrate::export_settings_import(owner.settings, "tamsel", "beta", settings, "p"));
  // A differing scale for live is a conflict. It comes back as a successful not_migrated step, not
  // as an error, and the stored entry is left as it was.
  auto conflict = migrate::export_settings_import(owner.settings, "tamsel", "live", object_of(R"({"scale":2})"), "p");
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->status, "not_migrated");
  EXPECT_EQ(fixture.stored().settings.per_game.at("tamsel"), entry);
  // Neither the repeated import nor the conflict produced another announcement.
  EXPECT_EQ(fixture.settings_changes().size(), 1u);
}

// Without a data root, the import lands only in the owner's in-memory state and is still
// announced. No settings.json is written. The empty profile is echoed in the detail as ''.
TEST(ExportSettingsImport, WithoutADataRootTheOwnersCopyAloneTakesTheImport) {
  MigrationOwnerFixture fixture;
  auto owner = fixture.owner(/*with_root=*/false);
  auto imported = migrate::export_settings_import(owner.settings, "quon", "live", object_of(R"({"mode":"w"})"), "");
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported, step("imported", "client-owned export settings applied for ''", ""));
  EXPECT_EQ(fixture.state()->lock()->settings.per_game.at("quon").mode, "w");
  EXPECT_EQ(fixture.settings_changes().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(fixture.root() + "/settings.json"));

  // With the owner state cleared, the import is reported as a not_migrated step rather than an
  // error. It carries the profile it was given.
  owner.settings.owner_state = nullptr;
  EXPECT_EQ(migrate::export_settings_import(owner.settings, "quon", "live", object_of(R"({"mode":"w"})"), "x"),
            step("not_migrated", "settings store unavailable", "x"));
}

// An accepted export with game, channel and profile but no settings gives a not_migrated step
// instead of failing.
TEST(ExportSettingsImport, AnExportWithoutSettingsSaysSo) {
  MigrationOwnerFixture fixture;
  auto owner = fixture.owner();
  migrate::MigrationExport accepted;
  accepted.game = "tamsel";
  accepted.channel = "live";
  accepted.profile = "p";
  EXPECT_EQ(migrate::export_settings_step(owner.settings, accepted),
            step("not_migrated", "export carries no settings"));
}

// In production mode without a manifest, the gate refuses with the evidence ids the game lacks.
// The empty game stands for installed-launcher sources and lists the ids of both games, grouped by
// kind with quon before tamsel. Dev mode passes without evidence, and a given manifest passes
// production even for the empty game.
TEST(ClientEvidenceGate, ProductionRefusesWithTheGatesOfTheGameThatLackEvidence) {
  // The refusal is NotImplemented, carrying "migrate_existing" and "plan_16" as given, with a
  // message naming the game or source label and the missing ids in order.
  const auto pending = [](const char* name, const char* ids) {
    return std::unexpected(CoreError(CoreError::NotImplemented{
        "migrate_existing", "plan_16",
        fmt::format("migration PENDING for '{}': required client evidence absent: {}", name, ids)}));
  };
  using migrate::ManifestFixture;
  using migrate::OwnerMode;
  EXPECT_EQ(migrate::client_evidence_gate(ManifestFixture::absent, OwnerMode::production, "tamsel"),
            pending("tamsel",
                    "tamsel-settings-export, tamsel-snapshot-restore, tamsel-two-instance-isolation-run, "
                    "tamsel-token-setting-same-file-export-test, tamsel-state-change-then-fail-rollback-test, "
                    "tamsel-data-root-override-tested"));
  EXPECT_EQ(migrate::client_evidence_gate(ManifestFixture::absent, OwnerMode::production, "quon"),
            pending("quon",
                    "quon-settings-export, quon-snapshot-restore, quon-two-instance-isolation-run, "
                    "quon-token-setting-same-file-export-test, quon-state-change-then-fail-rollback-test, "
                    "quon-data-root-override-tested"));
  EXPECT_EQ(migrate::client_evidence_gate(ManifestFixture::absent, OwnerMode::production, ""),
            pending("installed-launcher sources",
                    "quon-settings-export, quon-snapshot-restore, tamsel-settings-export, tamsel-snapshot-restore, "
                    "quon-two-instance-isolation-run, tamsel-two-instance-isolation-run, "
                    "quon-token-setting-same-file-export-test, tamsel-token-setting-same-file-export-test, "
                    "quon-state-change-then-fail-rollback-test, tamsel-state-change-then-fail-rollback-test, "
                    "quon-data-root-override-tested, tamsel-data-root-override-tested"));
  EXPECT_TRUE(migrate::client_evidence_gate(ManifestFixture::absent, OwnerMode::dev, "tamsel"));
  EXPECT_TRUE(migrate::client_evidence_gate(ManifestFixture::given, OwnerMode::production, ""));
}

}  // namespace
