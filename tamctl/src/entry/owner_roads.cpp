/*
 * Holds what both owner roles share. end_before_serving maps a CoreError to an immediate process
 * end. InterruptListener registers each platform interrupt signal and announces a shared
 * ShutdownSignal when one arrives or a registration fails.
 */
#include "entry/owner_roads.hpp"

#include <fmt/format.h>

#include "output/console.hpp"
#include "output/failure_output.hpp"
#include "platform/interrupt_signals.hpp"
#include "protocol/print_error.hpp"

namespace tamctl::entry {

using launcher_core::protocol::CoreError;
using process::ExitCode;
using process::ProcessEnd;

ProcessEnd end_before_serving(const CoreError& error) {
  // Only these two error kinds end with success; each writes one line whose write result is
  // discarded.
  if (const auto* relaunch = error.get_if<CoreError::OwnerRelaunch>()) {
    (void)output::try_write_stderr(
        fmt::format("owner relaunched as selected generation '{}' ({})\n", relaunch->entry, relaunch->version));
    return ProcessEnd::exit_now(ExitCode::success);
  }
  if (const auto* supervised = error.get_if<CoreError::OwnerSupervised>()) {
    (void)output::try_write_stderr(
        fmt::format("supervised target already serves '{}' ({})\n", supervised->entry, supervised->version));
    return ProcessEnd::exit_now(ExitCode::success);
  }
  (void)launcher_core::protocol::print_error_json(error, output::try_write_stderr);
  return ProcessEnd::exit_now(ExitCode::failure);
}

void write_owner_stderr(std::string_view text) { (void)output::try_write_stderr(text); }

InterruptListener::InterruptListener(const asio::any_io_executor& executor) : signals_(executor) {
  std::error_code ec;
  for (int number : platform::interrupt_signal_numbers()) {
    // A failed add announces the signal at once and returns before any wait starts, so the owner
    // sees an interrupt instead of serving deaf to signals.
    if (signals_.add(number, ec); ec) {
      interrupt_->announce();
      return;
    }
  }
  // The handler holds its own shared_ptr to the signal, so announcing stays valid even if it runs
  // after the listener is gone. It ignores the error code, so a cancelled wait announces too.
  signals_.async_wait([interrupt = interrupt_](std::error_code, int) { interrupt->announce(); });
}

InterruptListener::~InterruptListener() {
  std::error_code ignored;
  // Cancelling completes the pending wait, and that completion also announces the signal.
  signals_.cancel(ignored);
}

}  // namespace tamctl::entry
