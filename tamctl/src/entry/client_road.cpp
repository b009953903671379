// The client road: make sure an owner answers (starting this executable as
// a detached daemon when none does), hold that owner in the session, run the
// command and print its answer.
#include <asio/signal_set.hpp>
#include <optional>
#include <string>
#include <utility>

#include "entry/roles.hpp"
#include "ipc/handshake_proof.hpp"
#include "output/console.hpp"
#include "output/failure_output.hpp"
#include "owner_client/ensure_owner.hpp"
#include "owner_client/session.hpp"
#include "platform/detached_process.hpp"
#include "platform/file_system.hpp"
#include "platform/interrupt_signals.hpp"
#include "platform/services.hpp"
#include "protocol/core_error.hpp"
#include "runner/client_runner.hpp"
#include "runner/line_sinks.hpp"
#include "runner/operation_notes.hpp"

namespace tamctl::entry {

namespace owner_client = launcher_core::owner_client;
using launcher_core::protocol::CoreError;
using process::ExitCode;
using process::ProcessEnd;

namespace {

ProcessEnd failed(const CoreError& error, const std::string& note = {}) {
  output::print_core_error(error);
  if (!note.empty()) output::write_stderr(note);
  return ProcessEnd::exit_now(ExitCode::failure);
}

// Ctrl-C (or SIGTERM) while a command the owner carries on without the
// client is out: the client says so before it ends as the signal ends it.
// Before the request is out, or once its answer is in, it ends silently,
// as it always did.
class InterruptNote {
 public:
  InterruptNote(const asio::any_io_executor& executor, owner_client::ClientSession session, std::string note)
      : signals_(executor) {
    std::error_code ec;
    for (int number : platform::interrupt_signal_numbers()) {
      // A signal the set cannot take keeps its default action.
      signals_.add(number, ec);
    }
    signals_.async_wait([session = std::move(session), note = std::move(note)](std::error_code error, int number) {
      if (error) return;
      const auto counts = session.request_counts();
      if (counts.written > counts.answered) (void)output::try_write_stderr(note);
      platform::end_by_signal(number);
    });
  }
  ~InterruptNote() {
    std::error_code ignored;
    signals_.cancel(ignored);
  }
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;

 private:
  asio::signal_set signals_;
};

}  // namespace

asio::awaitable<ProcessEnd> client_command_role(launcher_core::async::Runtime& runtime,
                                                const process::SettledValues& settled, cli::ClientCommand command) {
  launcher_core::ipc::prepare_crypto_for_proofs_only();
  // Even with an owner running: a client that cannot name itself could
  // not start one, and says so at once.
  auto program = platform::current_executable_path();
  if (!program) co_return failed(CoreError::Io{program.error().reason()});

  const std::string data_root = settled.data_root.native();
  const owner_client::OwnerSearch search{platform::posix_file_system(), data_root, settled.flavor};
  owner_client::OwnerCommand owner{std::move(*program), process::owner_arguments(settled)};

  // Each awaitable is a named local: g++ 12 can destroy temporaries of a
  // co_await expression twice.
  const platform::Services system = platform::system_services();
  auto start = [system](const owner_client::OwnerCommand& started) {
    return owner_client::start_owner_detached(system, started);
  };
  auto ensuring = owner_client::ensure_owner(search, std::move(owner), start);
  auto ensured = co_await std::move(ensuring);
  if (!ensured) co_return failed(ensured.error().error, ensured.error().note);

  // The session holds the owner that has just answered readiness: waiting
  // for it once more would repeat the probe that succeeded a moment ago.
  auto session = owner_client::ClientSession::hold(runtime.executor(), search, std::move(*ensured));

  std::optional<InterruptNote> interrupt;
  if (auto note = runner::interrupt_note(command, data_root)) interrupt.emplace(runtime.executor(), session, *note);

  runner::RunnerOptions options;
  options.dev_mode = settled.dev_mode;
  options.sinks = runner::console_sinks();
  const runner::LineSinks sinks = options.sinks;
  const auto notes = options.notes;
  auto running = runner::run_client_command(session, std::move(command), std::move(options));
  auto answer = co_await std::move(running);
  if (!answer) {
    auto reading = session.current_record();
    const auto answered_by = co_await std::move(reading);
    if (auto note = runner::production_owner_note(answer.error(), settled.dev_mode, answered_by.pid)) {
      notes->push_back(std::move(*note));
    }
  }
  const ExitCode code = runner::print_answer(answer, sinks, *notes);
  if (code != ExitCode::success) co_return ProcessEnd::exit_now(code);
  co_return ProcessEnd::finished();
}

}  // namespace tamctl::entry
