#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "command_table/command_row.hpp"
#include "json/json.hpp"
#include "owner_client/session.hpp"

// Typed requests by command: `co_await call<command_table::ListGames>(session)`,
// `co_await call<command_table::Launch>(session, request, operation_id)`. The command
// table gives the name, the params record, the payload and how long the
// answer is awaited.
namespace launcher_core::owner_client {

// What a client decodes the answer of `C` as: its response record, or any
// JSON value for a command whose answer has no record of its own.
template <class C>
using ClientPayload =
    std::conditional_t<std::is_same_v<typename C::Response, command_table::NoReply>, json::Value, typename C::Response>;

// The params of `C` as they travel: `{}` for a command without params.
template <class C>
[[nodiscard]] json::Value params_value(const typename C::Request& request) {
  if constexpr (std::is_same_v<typename C::Request, command_table::NoParams>) {
    (void)request;
    return json::Value(json::Object{});
  } else {
    return json::to_value(request);
  }
}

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
