/*
 * Builds the verify_files and cancel_operation requests by moving each record's fields over;
 * neither can fail, and neither reads the runner options.
 */
#include "runner/install_requests.hpp"

#include <utility>

namespace tamctl::runner {

namespace protocol = launcher_core::protocol;
using protocol::CoreError;

std::expected<protocol::VerifyFilesRequest, CoreError> request_of(cli::VerifyFiles command, const RunnerOptions&) {
  return protocol::VerifyFilesRequest{std::move(command.game), std::move(command.channel)};
}

std::expected<protocol::CancelOperationRequest, CoreError> request_of(cli::CancelOperation command,
                                                                      const RunnerOptions&) {
  return protocol::CancelOperationRequest{std::move(command.operation_id)};
}

}  // namespace tamctl::runner
