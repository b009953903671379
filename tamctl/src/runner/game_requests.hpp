#pragma once
#include <expected>

#include "cli/commands.hpp"
#include "command_table/games_commands.hpp"
#include "protocol/core_error.hpp"

// The requests of launch, stop_instance, focus_instance and list_instances,
// built from their parsed records; each sent by the plain arm.
namespace tamctl::runner {

struct RunnerOptions;

[[nodiscard]] std::expected<launcher_core::protocol::LaunchRequest, launcher_core::protocol::CoreError> request_of(
    cli::Launch command, const RunnerOptions& options);
[[nodiscard]] std::expected<launcher_core::protocol::StopInstanceRequest, launcher_core::protocol::CoreError>
request_of(cli::StopInstance command, const RunnerOptions& options);
[[nodiscard]] std::expected<launcher_core::protocol::FocusInstanceRequest, launcher_core::protocol::CoreError>
request_of(cli::FocusInstance command, const RunnerOptions& options);
[[nodiscard]] std::expected<launcher_core::protocol::ListInstancesRequest, launcher_core::protocol::CoreError>
request_of(cli::ListInstances command, const RunnerOptions& options);

}  // namespace tamctl::runner
