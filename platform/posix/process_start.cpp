#include "platform/process_start.hpp"

#include <signal.h>

#include <cerrno>

#include "platform/io_error.hpp"

namespace platform {

std::expected<void, std::string> ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  // sigemptyset cannot fail for a valid set; sigaction can (EINVAL, EFAULT).
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace platform
