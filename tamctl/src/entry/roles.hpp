#pragma once
#include <asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "cli/commands.hpp"
#include "process/exit_code.hpp"
#include "process/settled_values.hpp"

// The roles that need an owner daemon. The async main takes one of them
// once it has settled the data root and dev mode; each prints its own
// outcome. (The local operator tool role is operator/, the instance log
// monitor role instance_monitor.hpp.)
namespace tamctl::entry {

// The owner daemon (`--daemon`): take the owner lock, decide which
// generation serves, serve and shut down gracefully (owner_daemon_role.cpp).
[[nodiscard]] asio::awaitable<process::ProcessEnd> owner_daemon_role(launcher_core::async::Runtime& runtime,
                                                                     const process::SettledValues& settled);

// The next launcher generation started by an owner's hand-off
// (TAMSEL_UPGRADE "1", no subcommand): prove itself to that owner, take the
// owner lock it gives up, serve, commit and finalize the activation
// (upgrade_child_role.cpp).
[[nodiscard]] asio::awaitable<process::ProcessEnd> upgrade_child_role(launcher_core::async::Runtime& runtime,
                                                                      const process::SettledValues& settled);

// A client command (every owner-bound subcommand): make sure an owner runs,
// open the session, run the command against it and print the answer
// (client_road.cpp).
[[nodiscard]] asio::awaitable<process::ProcessEnd> client_command_role(launcher_core::async::Runtime& runtime,
                                                                       const process::SettledValues& settled,
                                                                       cli::ClientCommand command);

}  // namespace tamctl::entry
