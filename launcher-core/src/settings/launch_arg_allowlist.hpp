#pragma once
#include <cstddef>

#include "protocol/per_game_settings.hpp"

// The launch arguments that settings brought in from elsewhere (a migrated
// install, a legacy settings file) may keep. Anything else could change
// what the game's JVM or client does, so it is refused.
namespace launcher_core::settings {

struct LaunchArgCounts {
  std::size_t client_kept = 0;
  std::size_t client_refused = 0;
  std::size_t jvm_refused = 0;
  friend bool operator==(const LaunchArgCounts&, const LaunchArgCounts&) = default;
};

// Keeps the client arguments "--disable-telemetry", "--safe-mode" (or with
// one dash) as written and in order, refuses every other one (no dash, a
// value after "=", any other name or spelling), and removes every JVM
// argument. `client_args` becomes absent when nothing is kept. Pure.
LaunchArgCounts allowlist_migrated_launch_args(protocol::PerGameSettings& entry);

}  // namespace launcher_core::settings
