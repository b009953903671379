#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "game_client/launch_contract.hpp"
#include "install/generation_resolution.hpp"
#include "launch/launch_manifest.hpp"
#include "protocol/core_error.hpp"
#include "protocol/games_contract.hpp"
#include "supervision/supervisor.hpp"

// The step of a launch that turns an admitted, prepared launch into a
// running, supervised client: the installed files and the Java executable
// proven once more, the client's directories, command line and
// environment, a launch attempt recorded against exactly the bound
// generation, the process started from its private snapshot and its
// "starting" record published, then the registration and the readiness
// wait. Runs on the launching thread and returns the launch's outcome.
namespace launcher_core::supervision {

// What the Java selection hands over.
struct SpawnInputs {
  const protocol::LaunchRequest& request;
  const game_client::LaunchContract& contract;
  std::string instance_id;
  std::int64_t started_at = 0;
  const install::ResolvedGeneration& bound;
  const launch::LaunchManifest& manifest;
  std::string profile;  // the effective profile
  std::string java_path;
  std::string runtime_identity;  // the runtime digest, or "system-java"
  bool system_java = false;
};

// A failure before the readiness wait undoes what the step started by then
// (process, attempt, snapshot, record); the admission's reservations are
// the caller's to release.
[[nodiscard]] std::expected<protocol::LaunchResponse, protocol::CoreError> supervisor_spawn_client(
    Supervisor& supervisor, const SpawnInputs& in);

// The client's arguments after the Java executable: the rendered options
// before the entry point, "-cp", the class path, the entry point and the
// caller's arguments, then "--sessionfile=<file>". `Io` "launch argv render
// diverged from the contract entry point" when the rendered list does not
// hold the entry point right before the caller's arguments.
[[nodiscard]] std::expected<std::vector<std::string>, protocol::CoreError> client_arguments(
    const std::vector<std::string>& rendered, std::size_t extra_args, const std::string& main_class,
    const std::string& classpath, const std::string& session_file);

}  // namespace launcher_core::supervision
