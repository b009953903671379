/*
 * Turns a parsed check-updates command into the protocol request. A key id or public key is
 * refused unless the runner is in dev mode. A fixture is attached only when an origin is given.
 */
#include "runner/update_check_request.hpp"

#include <utility>

#include "runner/dev_refusals.hpp"
#include "runner/runner_options.hpp"

namespace tamctl::runner {

namespace protocol = launcher_core::protocol;
using launcher_core::command_table::CheckUpdates;

std::expected<protocol::CheckUpdatesRequest, protocol::CoreError> request_of(cli::CheckUpdates command,
                                                                             const RunnerOptions& options) {
  if ((command.key_id || command.public_key) && options.dev_mode != process::DevMode::on) {
    return std::unexpected(dev_only_refusal(CheckUpdates::name, DevOnlyOption::trust_anchor));
  }
  // The fixture starts empty, so without an origin any key id or public key given in dev mode is
  // dropped.
  protocol::CheckUpdatesRequest request{std::move(command.game), std::move(command.channel), std::nullopt};
  if (command.origin) {
    request.fixture = protocol::CheckUpdatesFixture{std::move(*command.origin), std::move(command.key_id),
                                                    std::move(command.public_key)};
  }
  return request;
}

}  // namespace tamctl::runner
