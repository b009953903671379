/*
 * Turns one migration request into a settled job and runs it. Refusals come first: a fixture on an
 * installed launcher, then the client evidence gate. A source with an unknown game or channel is
 * then bound only to learn both from its export, which writes them into the caller's target, so
 * every later step sees the learned game. The release is settled from the dev fixture or from the
 * cached manifest verified again, and a MigrationJob is built and handed to migrate_source. A
 * fixture's release migrated with nothing missing finally gets its sidecar and anchor stored under
 * the destination digest.
 */
#include "migrate/migration_of_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "install/install_roads.hpp"
#include "install/manifest_cache.hpp"
#include "migrate/client_data_migration.hpp"
#include "migrate/client_evidence_gate.hpp"
#include "migrate/fixture_manifest_check.hpp"
#include "migrate/launcher_options_import.hpp"
#include "migrate/migration_destination.hpp"
#include "migrate/migration_export.hpp"
#include "migrate/migration_job.hpp"
#include "migrate/migration_refusal.hpp"
#include "migrate/settings_import.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::CoreError;

// An explicit source directory names its game and channel in its export.
std::expected<void, CoreError> learn_from_export(MigrationOwner& owner, MigrationTarget& target,
                                                 const SourceRootBinding& source, ManifestFixture fixture) {
  // An export that cannot be parsed refuses the whole target with the parser's detail, before the
  // target's game or channel is touched.
  auto exported = migration_export_parse(source);
  if (!exported) return std::unexpected(migration_refusal(std::move(exported.error().detail)));
  target.game = exported->game;
  target.channel = exported->channel;
  // The gate runs a second time because, on the first run, target.game was still empty; now it
  // judges the game the export names.
  return client_evidence_gate(fixture, owner.mode, target.game);
}

// What a fixture's release is authorized for dev launches with, once it
// is migrated in full.
struct DevAuthorization {
  // The sidecar text as read by read_fixture_files and the anchor the fixture check returned; both
  // are passed to manifest_cache_store_dev.
  std::string sidecar;
  trust::TrustAnchor anchor;
};

// The release a job installs; `dev` is set only when it came from the request's manifest fixture,
// never for a cached manifest.
struct SettledRelease {
  trust::VerifiedManifest manifest;
  std::optional<DevAuthorization> dev;  // a fixture's
};

// The dev fixture checked, or the newest cached manifest verified again.
std::expected<SettledRelease, CoreError> settle_release(MigrationOwner& owner, const install::InstallStore& store,
                                                        const MigrationTarget& target,
                                                        const protocol::MigrateExistingRequest& request) {
  // The cached lookup returns an optional inside an expected: an error is passed on as it is, and
  // an empty optional becomes NotFound with key "<game>/<channel>".
  if (!request.manifest_fixture) {
    auto cached = cached_manifest_reverify_for_migration(store, *owner.data_root, target.game, target.channel);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (!*cached) {
      return std::unexpected(CoreError::NotFound{"cached-manifest", fmt::format("{}/{}", target.game, target.channel)});
    }
    return SettledRelease{std::move(**cached), std::nullopt};
  }
  const protocol::DevManifestFixture& fixture = *request.manifest_fixture;
  auto read = install::read_fixture_files(store.fs(), fixture);
  if (!read) return std::unexpected(std::move(read.error()));
  // The clock is clamped at zero before the unsigned cast, so a clock before the epoch gives 0
  // rather than a huge value; for example, -5 becomes 0.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(owner.services.clock.unix_seconds(), 0));
  // The fixture is checked with its own key id and public key against the target's game and
  // channel, so a fixture of another release is refused here.
  auto checked = verify_migration_fixture_manifest(read->manifest, read->sidecar, fixture.key_id,
                                                   fixture.public_key_hex, target.game, target.channel, now);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return SettledRelease{std::move(checked->manifest),
                        DevAuthorization{std::move(read->sidecar), std::move(checked->anchor)}};
}

}  // namespace

std::expected<protocol::MigrateExistingResponse, CoreError> migrate_existing_source(
    MigrationOwner& owner, MigrationTarget& target, const protocol::MigrateExistingRequest& request) {
  const auto fixture = request.manifest_fixture ? ManifestFixture::given : ManifestFixture::absent;
  // Refused before any gate or binding, so an installed launcher with a fixture never reaches its
  // import.
  if (target.kind == SourceKind::installed_launcher && fixture == ManifestFixture::given) {
    return std::unexpected(migration_refusal("installed-launcher sources take no manifest fixture"));
  }
  if (auto gate = client_evidence_gate(fixture, owner.mode, target.game); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  // Installed launchers end here; nothing below, neither settling a release nor installing, runs
  // for them.
  if (target.kind == SourceKind::installed_launcher) return import_installed_launcher(owner, target, request.dry_run);

  // A source whose game and channel are not known yet is opened now, to
  // learn them from its export; a home known by its name is opened only
  // when it is migrated, after its release is settled and its game is
  // found not running.
  if (target.game.empty() || target.channel.empty()) {
    // This binding has an OpenedFilesRecord of its own and only reads the export; the job below
    // starts a fresh record for the real migration.
    auto source =
        migration_source_root_bind(owner.services.files, target.source, std::make_shared<OpenedFilesRecord>());
    if (!source) return std::unexpected(std::move(source.error()));
    if (auto learned = learn_from_export(owner, target, *source, fixture); !learned) {
      return std::unexpected(std::move(learned.error()));
    }
  }
  // The store and data root are checked only after the export is read, so a source with a bad
  // export reports that first.
  if (!owner.installs) return protocol::io_failure("install root not configured");
  if (!owner.data_root) return protocol::io_failure("migration store not configured");
  const install::InstallStore& store = *owner.installs;
  auto release = settle_release(owner, store, target, request);
  if (!release) return std::unexpected(std::move(release.error()));

  // The target is copied with its learned game and channel; live_games is read at this point, so a
  // game started afterwards is not in the list.
  MigrationJob job{
      .target = target,
      .data_root = *owner.data_root,
      .manifest = std::move(release->manifest),
      .live_games = live_games(owner),
      .artifact_overlay = request.manifest_fixture ? request.manifest_fixture->artifact_overlay_dir : std::nullopt,
      .opened = std::make_shared<OpenedFilesRecord>(),
      .mode = owner.mode,
      .dry_run = request.dry_run,
  };
  // The importer captures owner by reference and must not outlive this call.
  const SettingsImporter importer = [&owner](const MigrationExport& exported) {
    return export_settings_step(owner.settings, exported);
  };
  // The tables are a temporary whose members refer into owner; they live only for this call.
  auto report =
      migrate_source(MigrationTables{owner.services, owner.running, owner.http, owner.install_worker, owner.free_space},
                     store, job, importer);
  // A failed migration returns its error as it is, and no dev authorization is stored.
  if (!report) return report;
  // A fixture's release migrated in full may be launched in dev mode, as
  // one `install_update` installed from the fixture may.
  if (release->dev && report->missing.empty() && report->destination_digest) {
    // A partial migration, a missing destination digest or a cached manifest gets no dev
    // authorization; when the store fails, its error replaces the successful report.
    if (auto authorized =
            install::manifest_cache_store_dev(store, target.game, target.channel, *report->destination_digest,
                                              release->dev->sidecar, release->dev->anchor);
        !authorized) {
      return std::unexpected(std::move(authorized.error()));
    }
  }
  // The report is returned unchanged whether or not an authorization was stored.
  return report;
}

}  // namespace launcher_core::migrate
