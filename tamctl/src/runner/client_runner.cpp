/*
 * Dispatches a parsed client command to its arm and prints what it answers. The visit picks, for
 * each command type at compile time, its own run_arm overload when one is visible and run_plain
 * otherwise, and both get one ArmContext that borrows the session and the options. print_answer
 * then maps the answer onto the sinks and an exit code.
 */
#include "runner/client_runner.hpp"

#include <string>
#include <utility>
#include <variant>

#include "command_table/snapshot_commands.hpp"
#include "json/json.hpp"
#include "protocol/print_error.hpp"
#include "runner/arms.hpp"
#include "runner/game_requests.hpp"
#include "runner/plain_arm.hpp"
#include "runner/settings_request.hpp"
#include "runner/update_check_request.hpp"

namespace tamctl::runner {

using launcher_core::protocol::CoreError;

namespace {

// A command with an arm of its own takes it; every other one the plain arm.
template <class Command>
asio::awaitable<Answer> arm_for(Command command, const ArmContext& context) {
  // The requires-expression checks whether any visible run_arm overload takes this command type,
  // so cli::FetchNews finds its arm while cli::VerifyFiles falls to run_plain.
  if constexpr (requires { run_arm(std::move(command), context); }) {
    return run_arm(std::move(command), context);
  } else {
    return run_plain(std::move(command), context);
  }
}

}  // namespace

asio::awaitable<Answer> run_client_command(launcher_core::owner_client::ClientSession& session,
                                           cli::ClientCommand command, RunnerOptions options) {
  // The context refers to `options`, a by-value parameter kept in this coroutine's frame, so it
  // stays valid across the co_await below.
  const ArmContext context{session, options};
  // Each alternative is moved out of the variant, which is not read afterwards.
  auto arm = std::visit([&](auto& chosen) { return arm_for(std::move(chosen), context); }, command);
  co_return co_await std::move(arm);
}

process::ExitCode print_answer(const Answer& answer, const LineSinks& sinks, const Notes& notes) {
  if (!answer) {
    // A console sink ends the process itself when the write fails.
    (void)launcher_core::protocol::print_error_json(
        answer.error(), [&](std::string_view line) { return sinks.err(line) == Delivery::written; });
    // The notes follow the error line, each written as its own line in the order they were added.
    for (const std::string& note : notes) (void)sinks.err(note);
    return process::ExitCode::failure;
  }
  // A JSON null answer prints nothing and still exits 0.
  if (!answer->is_null()) sinks.out(launcher_core::json::to_text(*answer) + "\n");
  return process::ExitCode::success;
}

}  // namespace tamctl::runner
