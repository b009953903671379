#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "instances/supervisor_interface.hpp"
#include "network/http_client_settings.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/services.hpp"
#include "platform/uninstall_registry.hpp"
#include "settings/settings_store.hpp"

// What a migration reaches of the owner that runs it. The owner's command
// handler fills this in from its command context for each request; every
// member below is the owner's own, shared with its other commands.
namespace launcher_core::migrate {

class RunningMigrations;

enum class OwnerMode : std::uint8_t { production, dev };

// Where imported settings go, and the lock they go there under. The lock is
// the one the settings commands take around every settings change, so an
// import and a `set_settings` never interleave; inside it the store takes
// `.settings.lock`, and the owner state's lock is taken last, only to
// replace the owner's copy and publish `SettingsChanged`.
struct SettingsDestination {
  std::mutex& lock;
  std::optional<settings::SettingsStore> store;                // none without a data root
  std::shared_ptr<owner_state::SharedOwnerState> owner_state;  // none outside an owner
};

// One install of a migrated release, and what runs it: the migration runs
// the work on a scoped worker of its own (run_migration_install) and waits
// for it, so the install never runs on the thread that serves the command.
// A worker stands in for that runner in tests.
using InstallWork = std::function<install::InstallResult<install::InstallOutcome>()>;
using InstallWorker = std::function<install::InstallResult<install::InstallOutcome>(const InstallWork&)>;

struct MigrationOwner {
  OwnerMode mode = OwnerMode::production;
  // The platform services, whole: the files, the clock, the random source
  // of the operation ids of the installs a migration runs.
  platform::Services services;
  // The data root, where the receipt and the staging lie; none when the
  // owner runs without one.
  std::optional<std::string> data_root;
  // The install store a migrated release is installed into; none when the
  // owner has no install root.
  std::optional<install::InstallStore> installs;
  SettingsDestination settings;
  // None when the owner has no supervisor: then no game counts as live.
  std::shared_ptr<instances::Supervisor> supervisor;
  // The user's home directory, where discovery looks for legacy homes.
  std::optional<std::string> home;
  // The system's register of installed programs, for discovery.
  std::vector<platform::UninstallEntry> registered_programs;
  RunningMigrations& running;
  // How artifacts are downloaded in production.
  const network::HttpClientSettings& http;
  // Stands in for the install's scoped worker (tests); none: the real one.
  InstallWorker install_worker;
  // Stands in for the free space of the data root's volume, for the
  // migration's check and its install's alike (tests); none: the volume's.
  install::FreeSpaceProbe free_space;
};

// The games of the owner's instances that are "running" or "starting", in
// its order, repeats kept; none when there is no supervisor or it cannot
// list them.
[[nodiscard]] std::vector<std::string> live_games(const MigrationOwner& owner);

}  // namespace launcher_core::migrate
