#pragma once
#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "process/exit_code.hpp"

namespace tamctl::entry {

// The async main, run on the dispatch thread. Prepares the process (the
// instance log monitor mode, the command line, the build's catalog endpoint
// and descriptor, the data root, dev mode) and takes exactly one role: the
// instance log monitor, the owner daemon, a local operator tool or a client
// command; a command line that does not parse or names no subcommand takes
// none. Prints everything it reports and returns how the process ends.
// `args` are the process arguments as the system gave them, the program
// path first.
[[nodiscard]] asio::awaitable<process::ProcessEnd> dispatch_main(launcher_core::async::Runtime& runtime,
                                                                 std::vector<std::string> args);

}  // namespace tamctl::entry
