#include "runner/game_requests.hpp"

#include <utility>

namespace tamctl::runner {

namespace protocol = launcher_core::protocol;

// The id names the operation in the params; the plain arm puts it in the
// envelope as well.
std::expected<protocol::LaunchRequest, protocol::CoreError> request_of(cli::Launch command, const RunnerOptions&) {
  return protocol::LaunchRequest{std::move(command.game),         std::move(command.channel),
                                 std::move(command.profile),      std::move(command.extra_args),
                                 std::move(command.operation_id), std::move(command.expected_version),
                                 command.expected_generation};
}

std::expected<protocol::StopInstanceRequest, protocol::CoreError> request_of(cli::StopInstance command,
                                                                             const RunnerOptions&) {
  return protocol::StopInstanceRequest{std::move(command.instance_id), command.force};
}

std::expected<protocol::FocusInstanceRequest, protocol::CoreError> request_of(cli::FocusInstance command,
                                                                              const RunnerOptions&) {
  return protocol::FocusInstanceRequest{std::move(command.instance_id)};
}

std::expected<protocol::ListInstancesRequest, protocol::CoreError> request_of(cli::ListInstances command,
                                                                              const RunnerOptions&) {
  return protocol::ListInstancesRequest{std::move(command.game)};
}

}  // namespace tamctl::runner
