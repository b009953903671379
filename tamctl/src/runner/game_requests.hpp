#pragma once
#include <expected>

#include "cli/commands.hpp"
#include "command_table/games_commands.hpp"
#include "protocol/core_error.hpp"

// The request of launch, built from its parsed record (whose fields follow
// the command line's order, not the request's) and sent by the plain arm.
namespace tamctl::runner {

struct RunnerOptions;

[[nodiscard]] std::expected<launcher_core::protocol::LaunchRequest, launcher_core::protocol::CoreError> request_of(
    cli::Launch command, const RunnerOptions& options);

}  // namespace tamctl::runner
