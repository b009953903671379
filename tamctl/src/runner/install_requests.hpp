#pragma once
#include <expected>

#include "cli/commands.hpp"
#include "command_table/install_commands.hpp"
#include "protocol/core_error.hpp"

// The requests of verify_files and cancel_operation, built from their
// parsed records; each sent by the plain arm.
namespace tamctl::runner {

struct RunnerOptions;

[[nodiscard]] std::expected<launcher_core::protocol::VerifyFilesRequest, launcher_core::protocol::CoreError> request_of(
    cli::VerifyFiles command, const RunnerOptions& options);
// The id to cancel travels in the params only: the envelope's id would name
// the cancel request itself.
[[nodiscard]] std::expected<launcher_core::protocol::CancelOperationRequest, launcher_core::protocol::CoreError>
request_of(cli::CancelOperation command, const RunnerOptions& options);

}  // namespace tamctl::runner
