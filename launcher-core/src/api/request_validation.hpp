#pragma once
#include <expected>
#include <string_view>

#include "command_table/command_lookup.hpp"
#include "json/value.hpp"
#include "protocol/core_error.hpp"

// The check a request passes before it takes an admission slot: its
// command is known and its params decode, so a malformed request is turned
// away before it holds anything.
namespace launcher_core::api {

// In this order:
//   - a command the table does not know: `InvalidArgument` {name as
//     received, "Unknown command: <name>"};
//   - `snapshot`, `list_games`, `get_settings`,
//     `self_update_activation_status`: success, the params are not looked at;
//   - `set_settings`: decoded, then the patch's bounds are checked (the
//     settings checks' own `InvalidArgument` for "set_settings");
//   - every other command, `subscribe` included: its params decode
//     (`decode_params`), or the decoder's refusal is returned.
// The decoded record is dropped; the params are taken exactly as received.
[[nodiscard]] std::expected<void, protocol::CoreError> validate_request_params(std::string_view command,
                                                                               const json::Value& params);
// The same for a command already found in the table (everything but the
// first step).
[[nodiscard]] std::expected<void, protocol::CoreError> validate_request_params(const command_table::CommandRow& row,
                                                                               const json::Value& params);

}  // namespace launcher_core::api
