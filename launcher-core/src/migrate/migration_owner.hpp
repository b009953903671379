#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "install/install_store.hpp"
#include "instances/supervisor_interface.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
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
  std::optional<settings::SettingsStore> store;          // none without a data root
  std::shared_ptr<owner::SharedOwnerState> owner_state;  // none outside an owner
};

struct MigrationOwner {
  OwnerMode mode = OwnerMode::production;
  platform::FileSystem& files;
  const platform::Clock& clock;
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
};

// The games of the owner's instances that are "running" or "starting", in
// its order, repeats kept; none when there is no supervisor or it cannot
// list them.
[[nodiscard]] std::vector<std::string> live_games(const MigrationOwner& owner);

}  // namespace launcher_core::migrate
