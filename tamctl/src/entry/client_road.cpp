// The client road: make sure an owner answers (starting this executable as
// a detached daemon when none does), hold that owner in the session, run the
// command and print its answer.
#include <asio/this_coro.hpp>
#include <string>
#include <utility>

#include "entry/roles.hpp"
#include "ipc/handshake_proof.hpp"
#include "output/failure_output.hpp"
#include "owner_client/ensure_owner.hpp"
#include "owner_client/session.hpp"
#include "platform/detached_process.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "runner/client_runner.hpp"
#include "runner/line_sinks.hpp"

namespace tamctl::entry {

namespace owner_client = launcher_core::owner_client;
using launcher_core::protocol::CoreError;
using process::ExitCode;
using process::ProcessEnd;

namespace {

ProcessEnd failed(const CoreError& error) {
  output::print_core_error(error);
  return ProcessEnd::exit_now(ExitCode::failure);
}

}  // namespace

asio::awaitable<ProcessEnd> client_command_role(launcher_core::async::Runtime& runtime,
                                                const process::SettledValues& settled, cli::ClientCommand command) {
  launcher_core::ipc::prepare_crypto_for_proofs_only();
  // Even with an owner running: a client that cannot name itself could
  // not start one, and says so at once.
  auto program = platform::current_executable_path();
  if (!program) co_return failed(CoreError::Io{program.error().reason()});

  const owner_client::OwnerSearch search{platform::posix_file_system(), settled.data_root.native(), settled.flavor};
  owner_client::OwnerCommand owner{std::move(*program), process::owner_arguments(settled)};
  owner_client::DetachedSpawn spawn = [](const std::string& program, const std::vector<std::string>& args) {
    return platform::spawn_detached_process(program, args);
  };

  // Each awaitable is a named local: g++ 12 can destroy temporaries of a
  // co_await expression twice.
  auto ensuring = owner_client::ensure_owner(search, std::move(owner), std::move(spawn));
  auto ensured = co_await std::move(ensuring);
  if (!ensured) co_return failed(ensured.error());

  // The session holds the owner that has just answered readiness: waiting
  // for it once more would repeat the probe that succeeded a moment ago.
  auto session = owner_client::ClientSession::hold(runtime.executor(), search, std::move(*ensured));

  runner::RunnerOptions options;
  options.dev_mode = settled.dev_mode;
  options.sinks = runner::console_sinks();
  const runner::LineSinks sinks = options.sinks;
  auto running = runner::run_client_command(session, std::move(command), std::move(options));
  auto answer = co_await std::move(running);
  const ExitCode code = runner::print_answer(answer, sinks);
  if (code != ExitCode::success) co_return ProcessEnd::exit_now(code);
  co_return ProcessEnd::finished();
}

}  // namespace tamctl::entry
