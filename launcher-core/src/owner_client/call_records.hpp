#pragma once
#include <type_traits>

#include "command_table/command_row.hpp"
#include "json/json.hpp"

// What a client sends and decodes for a command, from its row of the
// command table: the params record as it travels, and the record its
// answer's payload is read as. Kept apart from `call.hpp` for the clients
// that do not run on a session (no Asio here).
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

}  // namespace launcher_core::owner_client
