#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/command_context.hpp"
#include "api/services.hpp"
#include "platform/detached_process.hpp"
#include "platform/folder_watch.hpp"
#include "platform/known_folders.hpp"
#include "selfupdate_handoff/self_update_operations.hpp"

// What the owner's life (pre-election to exit) takes from the system, as
// one table so that tests run the whole road against doubles: no real
// environment, executable path, process start or standard error.
namespace launcher_core::owner_life {

using SpawnDetached =
    std::function<std::expected<void, std::string>(const std::string& program, const std::vector<std::string>& args,
                                                   const std::vector<platform::EnvironmentChange>& changes)>;

struct LifeOperations {
  // The file system, clock, process probe, random source and spawner, and
  // the HTTP settings: the life's own steps use them, and the command
  // context hands this same value to every handler and everything they
  // build (the supervisor, the stores), so a double given here reaches all
  // of them. No default: `system_life_operations` names the real ones.
  api::Services system;
  selfupdate_handoff::SelfUpdateOperations self_update;
  std::function<std::expected<std::string, std::string>()> executable_path;
  // Writes one line (it ends in "\n") to standard error; a failure to
  // write is the caller's unrecoverable failure, so the writer handles it.
  std::function<void(std::string_view)> write_stderr;
  SpawnDetached spawn_detached;
  // Watches the data root for the lock watchdog; none (or one that fails)
  // leaves the watchdog looking every period instead.
  platform::FolderWatcher watch_folder;
};

// The real system and the self-update's operations over it; `write_stderr`
// is the front end's to give. With the front end's own use of the real
// file system, the one place that names the real services.
// A dev owner's (`dev`) restarted generation is told to serve in dev mode;
// the owner's own readers of the environment never learn it from `--dev`.
[[nodiscard]] LifeOperations system_life_operations(std::function<void(std::string_view)> write_stderr,
                                                    api::DevMode dev);

// The environment variable naming the generation a relaunched owner was
// started as. The relaunch sets it; an owner that finds it set and would
// relaunch again refuses instead, so two generations can never hand the
// start back and forth.
inline constexpr const char* kRelaunchedLauncherGenerationVariable = selfupdate_handoff::kRelaunchGuardVariable;
// The generation locator: set by the relaunch to the generation started.
inline constexpr const char* kLauncherGenerationDirVariable = selfupdate_handoff::kLauncherGenerationDirVariable;

}  // namespace launcher_core::owner_life
