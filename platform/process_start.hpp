#pragma once
#include <expected>
#include <string>

namespace platform {

// Makes a write to a closed pipe or socket fail with an error value instead
// of killing the process with SIGPIPE, so every failed write reaches the
// code that made it. Call once, first thing in the process. On failure the
// error is the system's text: the process must not go on, since its first
// write to a closed peer would then kill it without a word.
//
// The ignored disposition survives exec: code that starts child processes
// must restore the default SIGPIPE disposition in the child.
[[nodiscard]] std::expected<void, std::string> ignore_broken_pipe_signal();

}  // namespace platform
