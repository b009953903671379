#pragma once

namespace platform {

// Makes a write to a closed pipe or socket fail with an error value instead
// of killing the process with SIGPIPE, so every failed write reaches the
// code that made it. Call once, first thing in the process.
//
// The ignored disposition survives exec: code that starts child processes
// must restore the default SIGPIPE disposition in the child.
void ignore_broken_pipe_signal();

}  // namespace platform
