#pragma once
#include <expected>

#include "cli/commands.hpp"
#include "command_table/dev_commands.hpp"
#include "protocol/core_error.hpp"

// The request of dev.resolve_runtime, built from its parsed record and sent
// by the plain arm. The client refuses no dev diagnostic outside dev mode:
// that is the owner's decision, and its refusal comes back like any other
// error.
namespace tamctl::runner {

struct RunnerOptions;

// The descriptor is the runtime description itself, not a path.
[[nodiscard]] std::expected<launcher_core::protocol::DevResolveRuntimeRequest, launcher_core::protocol::CoreError>
request_of(cli::DevResolveRuntime command, const RunnerOptions& options);

}  // namespace tamctl::runner
