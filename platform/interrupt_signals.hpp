#pragma once
#include <array>

namespace platform {

// The signals that ask a running owner to shut down gracefully, the way
// Ctrl-C does on a console: SIGINT and SIGTERM. Numbers for a signal set
// (asio::signal_set), which keeps the signal headers here.
[[nodiscard]] std::array<int, 2> interrupt_signal_numbers();

// Ends this process as `signal_number` ends a process that does not handle
// it: its action set back to the default, the signal unblocked and raised,
// so whoever waits for this process sees it killed by that signal (a shell
// reports 128 plus its number). For a process that caught the signal to
// say something first.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace platform
