/*
 * Builds the dev.resolve_runtime request by moving the descriptor over; it never fails and never
 * reads the runner options.
 */
#include "runner/dev_requests.hpp"

#include <utility>

namespace tamctl::runner {

namespace protocol = launcher_core::protocol;

std::expected<protocol::DevResolveRuntimeRequest, protocol::CoreError> request_of(cli::DevResolveRuntime command,
                                                                                  const RunnerOptions&) {
  return protocol::DevResolveRuntimeRequest{std::move(command.descriptor)};
}

}  // namespace tamctl::runner
