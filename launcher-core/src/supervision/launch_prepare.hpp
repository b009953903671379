#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "game_client/launch_contract.hpp"
#include "install/generation_resolution.hpp"
#include "launch/launch_manifest.hpp"
#include "protocol/core_error.hpp"
#include "protocol/games_contract.hpp"
#include "supervision/supervisor.hpp"

// The step of a launch between its admission (launch_admission.hpp) and
// the spawn (client_spawn.hpp): the Java that runs the client chosen and
// pinned to the instance (java_selection.hpp), then the client spawned.
namespace launcher_core::supervision {

// What admission hands over.
struct PrepareInputs {
  const protocol::LaunchRequest& request;
  const launch::LaunchManifest& manifest;
  std::string instance_id;
  const game_client::LaunchContract& contract;
  std::int64_t started_at = 0;
  const install::ResolvedGeneration& bound;
  std::string profile;  // the effective profile
};

// The spawn's outcome, or the error of the Java's selection.
[[nodiscard]] std::expected<protocol::LaunchResponse, protocol::CoreError> supervisor_launch_prepare(
    Supervisor& supervisor, const PrepareInputs& in);

}  // namespace launcher_core::supervision
