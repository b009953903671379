#pragma once
#include <array>

namespace platform {

// The signals that ask a running owner to shut down gracefully, the way
// Ctrl-C does on a console: SIGINT and SIGTERM. Numbers for a signal set
// (asio::signal_set), which keeps the signal headers here.
[[nodiscard]] std::array<int, 2> interrupt_signal_numbers();

}  // namespace platform
