#pragma once
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "entry/exit_code.hpp"

namespace tamctl::entry {

// The async main, run on the dispatch thread. Prepares the process (the
// instance log monitor mode, the command line, the build's catalog endpoint
// and descriptor, the data root, dev mode) and takes exactly one road:
// the owner daemon, a missing subcommand, an operator tool, or a client
// command. Prints everything it reports and returns how the process ends.
// `args` are the process arguments as the system gave them, the program
// path first.
[[nodiscard]] asio::awaitable<RoadEnd> dispatch_main(launcher_core::async::Runtime& runtime,
                                                     std::vector<std::string> args);

}  // namespace tamctl::entry
