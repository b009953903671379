#pragma once
#include <string_view>

#include "process/exit_code.hpp"

namespace tamctl::process {

// Ends the process at once with `code`: no destructors, no runtime
// tear-down. Everything this program prints is flushed as it is written,
// so nothing is lost.
[[noreturn]] void exit_process(ExitCode code);

// An unrecoverable failure: writes the failure report (the thread's name and
// `what`) to standard error as far as that still works, and ends the
// process with exit code 101.
[[noreturn]] void fail_unrecoverably(std::string_view what);

}  // namespace tamctl::process
