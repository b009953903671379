#pragma once
#include <asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "cli/commands.hpp"
#include "entry/exit_code.hpp"
#include "entry/settled_values.hpp"

// The two roads that need an owner daemon. The async main calls them once
// it has settled the data root and dev mode; each prints its own outcome.
namespace tamctl::entry {

// `--daemon`: take the owner lock, decide which generation serves, serve and
// shut down gracefully (daemon_road.cpp).
[[nodiscard]] asio::awaitable<RoadEnd> daemon_road(launcher_core::async::Runtime& runtime,
                                                   const SettledValues& settled);

// Every owner-bound subcommand: make sure an owner runs, open the session,
// run the command against it and print the answer (client_road.cpp).
[[nodiscard]] asio::awaitable<RoadEnd> client_road(launcher_core::async::Runtime& runtime,
                                                   const SettledValues& settled, cli::CliCommand command);

}  // namespace tamctl::entry
