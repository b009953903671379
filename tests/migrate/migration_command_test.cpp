// migrate_existing as a whole: the refusals before any target, the three
// routes to targets, staff homes, the installed launcher's road and how
// reports of several targets fold together.
#include "migrate/migration_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "migration_owner_fixture.hpp"

namespace {

using namespace migrate_test;
using migrate::HomeClass;
using migrate::MigrationTarget;
using protocol::CoreError;
using protocol::MigrateExistingRequest;
using protocol::MigrateExistingResponse;
using protocol::SourceKind;

// Takes a fresh owner from the fixture for each call, so state from one run does not carry into
// the next.
std::expected<MigrateExistingResponse, CoreError> run(MigrationOwnerFixture& fixture,
                                                      const MigrateExistingRequest& request) {
  auto owner = fixture.owner();
  return migrate::migrate_existing_command(owner, request);
}

// Each request is rejected before any source is read. The refusal texts show the order of checks:
// the production fixture check, route exclusivity, the source kind name, and the legacy home name.
TEST(MigrateExistingCommand, RequestsAreRefusedBeforeAnySourceIsLookedAt) {
  MigrationOwnerFixture production(migrate::OwnerMode::production);
  MigrationOwnerFixture dev;
  const std::string home = dev.path("home/.tamselopenplay");
  MigrateExistingRequest both;
  both.source_home = home;
  both.source = dev.path("launcher");
  // Sets both routes as well; in production the dev-only fixture refusal is reported instead of
  // the route conflict.
  MigrateExistingRequest fixture_and_both = both;
  fixture_and_both.manifest_fixture = protocol::DevManifestFixture{};
  MigrateExistingRequest unknown_kind;
  unknown_kind.source = dev.path("launcher");
  // Kind names match exactly, so a differently cased spelling is unknown.
  unknown_kind.source_kind = "Client-Data";
  MigrateExistingRequest wrong_case;
  wrong_case.source_home = dev.path("home/.TamselOpenPlay");
  // A nonsense source_kind next to a home: the refusal concerns the home's name only, so a home
  // route does not look at the kind.
  wrong_case.source_kind = "ignored with a home";

  EXPECT_EQ(run(production, fixture_and_both),
            std::unexpected(refused("--manifest is dev-only; refused in production mode")));
  EXPECT_EQ(run(dev, both), std::unexpected(refused("--home and --source are mutually exclusive routes")));
  EXPECT_EQ(run(dev, unknown_kind),
            std::unexpected(refused("unknown source kind 'Client-Data': expected 'client-data' or "
                                    "'installed-launcher'")));
  EXPECT_EQ(run(dev, wrong_case),
            std::unexpected(refused("unrecognised legacy home '.TamselOpenPlay': refusing (no silent merges)")));
}

TEST(MigrateExistingCommand, AnExplicitSourceIsClassifiedByWhatItHolds) {
  MigrationOwnerFixture f;
  f.file("both/migration-export.json", "{}");
  f.file("both/settings.json", "{}");
  f.file("bundle/Contents/Resources/settings.json", "{}");
  f.file("linked-export/real.json", "{}");
  std::filesystem::create_symlink(f.path("linked-export/real.json"), f.path("linked-export/migration-export.json"));
  f.dir("empty");
  f.dir("x/.tamselopenplay-staff");
  f.file("file", "");
  // The expected target has two empty leading fields, and both path fields are set to the source
  // directory.
  const auto target = [&](const char* name, SourceKind kind) {
    return HomeClass{MigrationTarget{"", "", f.path(name), f.path(name), kind}};
  };
  const auto classify = [](const std::string& path, std::optional<SourceKind> kind = std::nullopt) {
    return migrate::classify_migration_source(platform::posix_file_system(), path, kind);
  };
  // Holding both an export and settings, a source defaults to client data; an explicit kind
  // overrides that, and settings under Contents/Resources alone mean an installed launcher.
  EXPECT_EQ(classify(f.path("both")), target("both", SourceKind::client_data));
  EXPECT_EQ(classify(f.path("both"), SourceKind::installed_launcher), target("both", SourceKind::installed_launcher));
  EXPECT_EQ(classify(f.path("bundle")), target("bundle", SourceKind::installed_launcher));
  EXPECT_EQ(classify(f.path("x/.tamselopenplay-staff")),
            (HomeClass{migrate::StaffHome{f.path("x/.tamselopenplay-staff"), f.path("x/.tamselopenplay-staff")}}));
  // Only looked at here: the export's reader refuses the link itself.
  EXPECT_EQ(classify(f.path("linked-export")), target("linked-export", SourceKind::client_data));
  // An explicit kind does not bypass the content check: an empty directory is still refused.
  EXPECT_EQ(classify(f.path("empty"), SourceKind::client_data),
            std::unexpected(refused("source '" + f.path("empty") +
                                    "' holds neither a client export (migration-export.json) nor launcher settings: "
                                    "refusing (no silent merges)")));
  EXPECT_EQ(classify(f.path("file")),
            std::unexpected(refused("source '" + f.path("file") + "' is not a directory: refusing")));
  EXPECT_EQ(classify(f.path("absent")),
            std::unexpected(refused("source '" + f.path("absent") + "' unreadable: No such file or directory")));
}

// An empty request runs discovery. The staff home is reported, the wrongly cased home is ignored,
// and the response is otherwise the default one.
TEST(MigrateExistingCommand, DiscoveryReportsStaffHomesAndMigratesNothingElseWithoutTargets) {
  MigrationOwnerFixture f;
  f.dir("home/.tamselopenplay-staff");
  f.dir("home/.TamselOpenPlay");
  auto report = run(f, {});
  ASSERT_TRUE(report) << report.error().display();
  MigrateExistingResponse expected;
  expected.staff_detected = {f.path("home/.tamselopenplay-staff")};
  EXPECT_EQ(*report, expected);
}

TEST(MigrateExistingCommand, AnInstalledLauncherTakesNoFixtureAndALegacyHomeNeedsACachedRelease) {
  MigrationOwnerFixture f;
  f.file("launcher/settings.json", R"({"scale":2})");
  MigrateExistingRequest launcher;
  launcher.source = f.path("launcher");
  // No kind is given, so the source is classified from its settings.json as an installed launcher,
  // and the fixture is then refused.
  launcher.manifest_fixture = protocol::DevManifestFixture{};
  EXPECT_EQ(run(f, launcher), std::unexpected(refused("installed-launcher sources take no manifest fixture")));

  // Its release is looked for before the home is opened: this one is not
  // there either.
  MigrateExistingRequest home;
  // The fixture never creates this home, so a cached-manifest error rather than a missing home
  // shows the release lookup comes first.
  home.source_home = f.path("home/.quonopenplay");
  EXPECT_EQ(run(f, home), std::unexpected(CoreError(CoreError::NotFound{"cached-manifest", "quon/live"})));
}

TEST(MigrateExistingCommand, OneInstalledLauncherIsReportedAsItsOwnImport) {
  MigrationOwnerFixture f;
  f.file("launcher/settings.json", R"({"scale":2})");
  f.dir("launcher/.tamselopenplay-staff");
  MigrateExistingRequest request;
  request.source = f.path("launcher");
  request.source_kind = "installed-launcher";
  auto report = run(f, request);
  ASSERT_TRUE(report) << report.error().display();
  // The import lists the launcher path, names no game, yields two settings results, and does not
  // report the staff directory inside the launcher.
  EXPECT_EQ(report->migrated, std::vector<std::string>{f.path("launcher")});
  EXPECT_EQ(report->game, "");
  EXPECT_EQ(report->settings_results.size(), 2u);
  EXPECT_TRUE(report->staff_detected.empty());

  // In production mode the same import is not implemented and writes no settings.json under the
  // owner's root.
  MigrationOwnerFixture production(migrate::OwnerMode::production);
  production.file("launcher/settings.json", R"({"scale":2})");
  request.source = production.path("launcher");
  auto pending = run(production, request);
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().is<CoreError::NotImplemented>());
  EXPECT_FALSE(std::filesystem::exists(production.root() + "/settings.json"));
}

// Merging adds counters (2+2, 10+10, 1+3) and appends lists in order. already_migrated is true and
// false here, giving false; reverified is true in both and stays true. game, channel, destination,
// generation and settings are equal in both reports, yet cleared, since a merged report names no
// single target. staff_detected from the second is not carried over.
TEST(MigrateExistingCommand, ReportsOfSeveralTargetsKeepTheirListsAndDropWhatNamesOne) {
  MigrateExistingResponse first;
  first.adoptable_files = 2;
  first.bytes_saved = 10;
  first.attempts = 1;
  first.migrated = {"a"};
  first.fetch_log = {{"u1", protocol::FetchLogKind::adopted, "d1"}};
  first.already_migrated = true;
  first.reverified = true;
  first.game = "tamsel";
  first.channel = "live";
  first.destination_digest = std::string(64, 'a');
  first.destination_generation = 3;
  first.settings = migrate::not_migrated_step("s");
  MigrateExistingResponse second = first;
  second.migrated = {"b"};
  second.fetch_log = {{"u2", protocol::FetchLogKind::fetched, "d2"}};
  second.already_migrated = false;
  second.staff_detected = {"never reported per target"};
  second.attempts = 3;

  migrate::merge_migration_reports(first, second);
  EXPECT_EQ(first.adoptable_files, 4u);
  EXPECT_EQ(first.bytes_saved, 20u);
  EXPECT_EQ(first.attempts, 4u);
  EXPECT_EQ(first.migrated, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.fetch_log.size(), 2u);
  EXPECT_EQ(first.fetch_log[1].url, "u2");
  EXPECT_FALSE(first.already_migrated);
  EXPECT_TRUE(first.reverified);
  EXPECT_EQ(first.game, "");
  EXPECT_EQ(first.channel, "");
  EXPECT_FALSE(first.destination_digest);
  EXPECT_FALSE(first.destination_generation);
  EXPECT_FALSE(first.settings);
  EXPECT_TRUE(first.staff_detected.empty());
}

}  // namespace
