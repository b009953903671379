#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "command_table/command_lookup.hpp"
#include "json/value.hpp"
#include "owner_server/authority.hpp"
#include "owner_server/connection_inputs.hpp"
#include "protocol/core_error.hpp"

// Running an admitted request: its command's handler, found in the one
// command table, on the connection's task or on the blocking pool as the
// table says, its response written as the JSON value of the reply's data.
// Stateless: everything comes from the connection inputs.
namespace launcher_core::owner::server {

using DispatchResult = std::expected<json::Value, protocol::CoreError>;

// The params as the handler sees them: for the commands whose params carry
// the operation id, the request's operation id is set as the params'
// `operation_id` when they are an object without a string member of that
// name (a non-string one is replaced in place). Any other params are left
// as they are.
void insert_operation_id(const command_table::CommandRow& row, json::Value& params,
                         const std::optional<std::string>& operation_id);
// The same for a command named but not yet found (nothing for an unknown one).
void insert_operation_id(std::string_view command, json::Value& params, const std::optional<std::string>& operation_id);

// In order: the operation-id insertion; `subscribe` is
// `InvalidArgument` {name, "Unknown command: <name>"}; the
// params are decoded (the decoder's refusal is returned, the handler not
// run); the handler runs, on this task or on the blocking pool; its error
// is returned unchanged, its result written as JSON. A health ping the
// handler accepts answers {"status":"accepted","fenced":true}, one it
// rejects `InvalidArgument`. A blocking handler that throws, or that the
// pool refuses, answers `Io` "<command> worker failed: <why>".
//
// A blocking handler keeps `lease`, the context and its request until it
// returns, even when the reply has long been written or the connection
// has gone. None when this coroutine was stopped before the handler's
// result came back: the request then has no outcome.
asio::awaitable<std::optional<DispatchResult>> dispatch_command(const ConnectionInputs& inputs, SharedLease lease,
                                                                const command_table::CommandRow& row,
                                                                json::Value params,
                                                                std::optional<std::string> operation_id);

}  // namespace launcher_core::owner::server
