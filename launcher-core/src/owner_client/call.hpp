#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "command_table/command_row.hpp"
#include "owner_client/call_records.hpp"
#include "owner_client/session.hpp"

// Typed requests by command: `co_await call<command_table::ListGames>(session)`,
// `co_await call<command_table::Launch>(session, request, operation_id)`. The command
// table gives the name, the params record, the payload and how long the
// answer is awaited.
namespace launcher_core::owner_client {

template <class C>
[[nodiscard]] asio::awaitable<std::expected<ClientPayload<C>, CoreError>> call(
    ClientSession& session, typename C::Request request = typename C::Request(),
    std::optional<std::string> operation_id = std::nullopt) {
  auto params = params_value<C>(request);
  std::string command(C::name);
  co_return co_await session.request_within<ClientPayload<C>>(std::move(command), std::move(params),
                                                              std::move(operation_id), C::answer);
}

}  // namespace launcher_core::owner_client
