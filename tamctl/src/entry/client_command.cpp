/*
 * Runs one parsed subcommand by testing which alternative the command variant holds. Each carried
 * alternative is sent through `call` with its matching API request, and its payload is turned into
 * a JSON value. Errors from the call pass through unchanged. Any other subcommand ends in a
 * NotImplemented error that names it by its canonical name.
 */
#include "entry/client_command.hpp"

#include <string>
#include <type_traits>

#include "api/commands.hpp"
#include "client/call.hpp"

namespace tamctl::entry {

namespace {

using launcher_core::json::Value;
using launcher_core::protocol::CoreError;
using Result = std::expected<Value, CoreError>;

template <class C>
asio::awaitable<Result> read_as_json(launcher_core::client::ClientSession& session) {
  // A failed call returns its `CoreError` as it is, without any JSON conversion.
  auto payload = co_await launcher_core::client::call<C>(session);
  if (!payload) co_return std::unexpected(payload.error());
  co_return launcher_core::json::to_value(*payload);
}

}  // namespace

asio::awaitable<Result> run_client_command(launcher_core::client::ClientSession& session,
                                           const cli::CliCommand& command, process::DevMode dev_mode) {
  (void)dev_mode;
  namespace api = launcher_core::api;
  if (std::holds_alternative<cli::ListGames>(command)) co_return co_await read_as_json<api::ListGames>(session);
  if (std::holds_alternative<cli::Snapshot>(command)) co_return co_await read_as_json<api::Snapshot>(session);
  if (std::holds_alternative<cli::GetSettings>(command)) co_return co_await read_as_json<api::GetSettings>(session);
  // Every alternative other than the three above falls through to here.
  co_return std::unexpected(CoreError::NotImplemented{std::string(cli::canonical_name(command)),
                                                      "client command runner",
                                                      "only list_games, snapshot and get_settings are carried yet"});
}

}  // namespace tamctl::entry
