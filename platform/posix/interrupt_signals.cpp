#include "platform/interrupt_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace platform {

std::array<int, 2> interrupt_signal_numbers() { return {SIGINT, SIGTERM}; }

void end_by_signal(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Raised on this thread, where it is unblocked now, so it is delivered
  // before raise returns; its default action ends the whole process.
  ::raise(signal_number);
  // A signal whose default is not to end the process (none of the
  // interrupt signals): the exit status a shell would show.
  ::_exit(128 + signal_number);
}

}  // namespace platform
