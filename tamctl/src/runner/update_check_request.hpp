#pragma once
#include <expected>

#include "cli/commands.hpp"
#include "command_table/update_check_commands.hpp"
#include "protocol/core_error.hpp"

// The request of check_updates, built from its parsed record and sent by
// the plain arm.
namespace tamctl::runner {

struct RunnerOptions;

// `--key-id` and `--public-key` are refused outside dev mode; `--origin`
// makes the fixture with the trust anchor given.
[[nodiscard]] std::expected<launcher_core::protocol::CheckUpdatesRequest, launcher_core::protocol::CoreError>
request_of(cli::CheckUpdates command, const RunnerOptions& options);

}  // namespace tamctl::runner
