#include "process/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/named_thread.hpp"

namespace tamctl::process {

void exit_process(ExitCode code) {
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(code));
}

void fail_unrecoverably(std::string_view what) {
  std::string report = "thread '" + platform::current_thread_name() + "' failed: ";
  report.append(what);
  report.push_back('\n');
  // Best effort: the failure may be that standard error itself is broken.
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::_Exit(static_cast<int>(ExitCode::unrecoverable));
}

}  // namespace tamctl::process
