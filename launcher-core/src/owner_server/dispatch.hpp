#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/request_validation.hpp"
#include "command_table/command_lookup.hpp"
#include "json/value.hpp"
#include "owner_server/authority.hpp"
#include "owner_server/connection_inputs.hpp"
#include "protocol/core_error.hpp"

// Running an admitted request: its command's handler, found in the one
// command table, called with the request as validation decoded it, on the
// connection's task or on the blocking pool as the table says, its
// response written as the JSON value of the reply's data. Stateless:
// everything comes from the connection inputs.
namespace launcher_core::owner_server {

using DispatchResult = std::expected<json::Value, protocol::CoreError>;

// The request as the handler sees it: for the commands whose params carry
// the operation id, the request's operation id becomes the record's
// `operation_id` when the params came as an object whose own id was absent
// (or null). Params that came as an array or null are left as they are.
// (The owner admits a request only when the two ids agree, so an id the
// params did carry is the request's already.)
void fill_operation_id(const command_table::CommandRow& row, api::DecodedRequest& request,
                       const std::optional<std::string>& operation_id);

// In order: the operation-id fill; `subscribe` is
// `InvalidArgument` {name, "Unknown command: <name>"}; the handler runs
// with the decoded request, on this task or on the blocking pool; its
// error is returned unchanged, its result written as JSON. A health ping
// the handler accepts answers {"status":"accepted","fenced":true}, one it
// rejects `InvalidArgument`. A blocking handler that throws, or that the
// pool refuses, answers `Io` "<command> worker failed: <why>".
//
// A blocking handler keeps `lease`, the context and its request until it
// returns, even when the reply has long been written or the connection
// has gone. None when this coroutine was stopped before the handler's
// result came back: the request then has no outcome.
asio::awaitable<std::optional<DispatchResult>> dispatch_command(const ConnectionInputs& inputs,
                                                                owner_state::SharedLease lease,
                                                                const command_table::CommandRow& row,
                                                                api::DecodedRequest request,
                                                                std::optional<std::string> operation_id);

}  // namespace launcher_core::owner_server
