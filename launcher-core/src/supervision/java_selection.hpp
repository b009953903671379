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

// Which Java runs a client: in dev mode, when the developer opted in, the
// system Java; otherwise the launch manifest's verified runtime from the
// cache, fetched, unpacked and smoke-tested when it is not there yet. The
// runtime is pinned to the instance, then the client spawned.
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

// The spawn's outcome, or the error of a preparation step. The owner
// state is never held across the runtime reconcile: the reconcile takes it
// for each of its own protection checks.
[[nodiscard]] std::expected<protocol::LaunchResponse, protocol::CoreError> supervisor_launch_prepare(
    Supervisor& supervisor, const PrepareInputs& in);

// Whether the dev system Java is asked for: dev mode and the opt-in
// variable exactly "1".
[[nodiscard]] bool system_java_chosen(const Supervisor& supervisor);

}  // namespace launcher_core::supervision
