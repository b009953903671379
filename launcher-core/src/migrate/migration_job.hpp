#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "migrate/migration_export.hpp"
#include "migrate/migration_owner.hpp"
#include "migrate/migration_sources.hpp"
#include "migrate/running_migrations.hpp"
#include "migrate/source_root_binding.hpp"
#include "platform/services.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"
#include "trust/verified_manifest.hpp"

// One legacy home's migration, settled before anything of the home is
// copied: which source, which release, and how the run may go. Built once
// per target and only read afterwards.
namespace launcher_core::migrate {

struct MigrationJob {
  MigrationTarget target;  // game and channel known
  std::string data_root;
  trust::VerifiedManifest manifest;  // the release to install
  // Games with supervised instances "running" or "starting", repeats kept.
  std::vector<std::string> live_games;
  // Where a dev fixture's artifacts are read instead of downloaded.
  std::optional<std::string> artifact_overlay;
  // What the migration opened under the source, shared by its bindings.
  std::shared_ptr<OpenedFilesRecord> opened;
  OwnerMode mode = OwnerMode::production;
  bool dry_run = false;
};

// The settings step of an accepted export, imported with the request's own
// owner (export_settings_step).
using SettingsImporter =
    std::function<std::expected<protocol::MigrationSettingsStep, protocol::CoreError>(const MigrationExport&)>;

// What a client-data migration runs against besides the install store:
// the platform services, whole (the file layer, the clock of the receipt
// times and the install's start, the random source of the install's
// operation id), this process's register of running migrations, the HTTP
// transport, the install worker's stand-in (none: the scoped worker) and
// the free space's (none: the volume's own figure).
struct MigrationTables {
  platform::Services services;
  RunningMigrations& running;
  const network::HttpClientSettings& http;
  const InstallWorker& install_worker;
  const install::FreeSpaceProbe& free_space;
};

}  // namespace launcher_core::migrate
