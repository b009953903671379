#include "runner/client_runner.hpp"

#include <string>
#include <utility>
#include <variant>

#include "api/commands.hpp"
#include "json/json.hpp"
#include "protocol/print_error.hpp"
#include "runner/arms.hpp"
#include "runner/owner_call.hpp"

namespace tamctl::runner {

namespace api = launcher_core::api;
using launcher_core::protocol::CoreError;

namespace {

// The front end runs the operator tools itself, before any session exists.
template <class Tool>
Answer not_for_the_owner() {
  return std::unexpected(CoreError::NotImplemented{std::string(Tool::name), "client command runner",
                                                   "an operator tool runs in this process, never through the owner"});
}

}  // namespace

asio::awaitable<Answer> run_arm(cli::ListGames, ArmContext context) {
  auto reading = invoke_read<api::ListGames>(context.session);
  co_return co_await std::move(reading);
}

asio::awaitable<Answer> run_arm(cli::Snapshot, ArmContext context) {
  auto reading = invoke_read<api::Snapshot>(context.session);
  co_return co_await std::move(reading);
}

// Sent once: answering it reloads the owner's settings snapshot, so it is
// not a pure read like the two above.
asio::awaitable<Answer> run_arm(cli::GetSettings, ArmContext context) {
  auto calling = call_owner<api::GetSettings>(context.session);
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::DevKmsSign, ArmContext) { co_return not_for_the_owner<cli::DevKmsSign>(); }
asio::awaitable<Answer> run_arm(cli::DevKeygen, ArmContext) { co_return not_for_the_owner<cli::DevKeygen>(); }
asio::awaitable<Answer> run_arm(cli::DevEmbedSeed, ArmContext) { co_return not_for_the_owner<cli::DevEmbedSeed>(); }
asio::awaitable<Answer> run_arm(cli::DevSignRelease, ArmContext) { co_return not_for_the_owner<cli::DevSignRelease>(); }
asio::awaitable<Answer> run_arm(cli::DevPublishProduction, ArmContext) {
  co_return not_for_the_owner<cli::DevPublishProduction>();
}

asio::awaitable<Answer> run_client_command(launcher_core::client::ClientSession& session, cli::CliCommand command,
                                           RunnerOptions options) {
  const ArmContext context{session, options};
  auto arm = std::visit([&](auto& chosen) { return run_arm(std::move(chosen), context); }, command);
  co_return co_await std::move(arm);
}

process::ExitCode print_answer(const Answer& answer, const LineSinks& sinks) {
  if (!answer) {
    // A console sink ends the process itself when the write fails.
    (void)launcher_core::protocol::print_error_json(
        answer.error(), [&](std::string_view line) { return sinks.err(line) == Delivery::written; });
    return process::ExitCode::failure;
  }
  if (!answer->is_null()) sinks.out(launcher_core::json::to_text(*answer) + "\n");
  return process::ExitCode::success;
}

}  // namespace tamctl::runner
