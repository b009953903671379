#include "platform/interrupt_signals.hpp"

#include <csignal>

namespace platform {

std::array<int, 2> interrupt_signal_numbers() { return {SIGINT, SIGTERM}; }

}  // namespace platform
