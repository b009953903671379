#pragma once
#include <asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "owner_client/session.hpp"
#include "process/exit_code.hpp"
#include "runner/runner_options.hpp"

// The client command runner: every owner-bound subcommand, from its parsed
// record to one request through the session, and the owner's payload back
// as the value to print. The front end has made sure an owner answers and
// built the session before; the runner never starts an owner.
namespace tamctl::runner {

// Runs `command` once: its client-side refusals (decided before anything is
// sent), its params, one request (list_games and snapshot: a second after
// one refresh of the discovery record, when the first met LockError,
// IpcError or AuthenticationFailed), and the payload written again from its
// typed form, so keys come in the record's order and undeclared ones are
// dropped. `subscribe` writes its own lines to `options.sinks` and does not
// return while its output is open. Operator tools are not client commands
// and never come here. `session` is borrowed
// for the whole run; a refresh replaces its record.
[[nodiscard]] asio::awaitable<Answer> run_client_command(launcher_core::owner_client::ClientSession& session,
                                                         cli::ClientCommand command, RunnerOptions options);

// Prints what a client command answered: a value as one compact JSON
// document and "\n" on `sinks.out` (nothing for JSON null), exit code 0;
// an error as its JSON line on `sinks.err` followed by `notes`, exit code 1.
[[nodiscard]] process::ExitCode print_answer(const Answer& answer, const LineSinks& sinks, const Notes& notes = {});

}  // namespace tamctl::runner
