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

}  // namespace tamctl::runner
