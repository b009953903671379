#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/io_error.hpp"

namespace platform {

// Starts `program` (a path; PATH is not searched) with `args` after the
// program name, detached from this process: its own session with no
// controlling terminal, standard input, output and error on /dev/null,
// every other descriptor closed, SIGPIPE at its default and no signal
// blocked, whatever this process set, and this process's environment with
// `changes` applied. The arguments reach it as they are: no shell sees them. Returns once it runs; it is never waited
// for. A program that cannot be started (missing, not executable) fails with the system's error and nothing runs.
[[nodiscard]] IoResult<void> spawn_detached_process(const std::string& program, const std::vector<std::string>& args,
                                                    const std::vector<EnvironmentChange>& changes = {});

// The absolute path of the running executable, as the kernel knows it. A
// path that cannot be read, or that no longer names the running program
// (replaced or deleted), is an error, never guessed from argv[0].
[[nodiscard]] IoResult<std::string> current_executable_path();

}  // namespace platform
