#pragma once
#include <asio/awaitable.hpp>
#include <expected>

#include "cli/commands.hpp"
#include "client/session.hpp"
#include "json/value.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

// Runs one owner-bound subcommand through the session and returns the JSON
// value to print. For now only the reads without params are carried
// (list_games, snapshot, get_settings); every other subcommand answers
// NotImplemented until the client command runner takes this place.
[[nodiscard]] asio::awaitable<std::expected<launcher_core::json::Value, launcher_core::protocol::CoreError>>
run_client_command(launcher_core::client::ClientSession& session, const cli::CliCommand& command,
                   process::DevMode dev_mode);

}  // namespace tamctl::entry
