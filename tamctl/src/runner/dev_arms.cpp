// The arms of the manifest check, with its --expect shorthand, and of the
// watch. The client refuses neither outside dev mode: that is the owner's
// decision, and its refusal comes back like any other error.
#include <utility>

#include "command_table/dev_commands.hpp"
#include "runner/arms.hpp"
#include "runner/expect_spec.hpp"
#include "runner/owner_call.hpp"

namespace tamctl::runner {

namespace command_table = launcher_core::command_table;
namespace protocol = launcher_core::protocol;

asio::awaitable<Answer> run_arm(cli::DevVerifyManifest command, ArmContext context) {
  ExpectedTarget target{std::move(command.expected_game), std::move(command.expected_channel)};
  if (command.expect) {
    auto parsed = parse_expect_spec(*command.expect, target.game, target.channel);
    if (!parsed) co_return std::unexpected(parsed.error());
    target = std::move(*parsed);
  }
  protocol::DevVerifyManifestRequest request;
  request.bytes_path = std::move(command.bytes_path);
  request.sig_path = std::move(command.sig_path);
  request.expected_game = std::move(target.game);
  request.expected_channel = std::move(target.channel);
  request.key_id = std::move(command.key_id);
  request.public_key_hex = std::move(command.public_key);
  request.expected_flavor = std::move(command.expect_flavor);
  request.expected_os = std::move(command.expect_os);
  request.expected_arch = std::move(command.expect_arch);
  auto calling = call_owner<command_table::DevVerifyManifest>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

// Whatever the owner's payload, a success prints {"watching":true}.
asio::awaitable<Answer> run_arm(cli::DevWatch command, ArmContext context) {
  protocol::DevWatchRequest request{command.raw};
  auto calling = call_owner<command_table::DevWatch>(context.session, std::move(request));
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(answer.error());
  launcher_core::json::Object watching;
  watching.insert_or_assign("watching", launcher_core::json::Value(true));
  co_return launcher_core::json::Value(std::move(watching));
}

}  // namespace tamctl::runner
