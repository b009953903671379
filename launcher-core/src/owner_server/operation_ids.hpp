#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "command_table/command_lookup.hpp"
#include "json/value.hpp"

// The operation id a request runs under. It may come in the request's
// envelope and, for the commands whose params carry one
// (`operation_id_in_params` in the command table), inside the params; the
// two must agree. Operation ids later name files and log entries, so an id
// is checked before a request is admitted under it.
namespace launcher_core::owner_server {

// The text of the params' `operation_id` member, for the commands whose
// params carry one, when the params are an object and that member is a
// JSON string; none otherwise.
[[nodiscard]] std::optional<std::string> payload_operation_id(const command_table::CommandRow& row,
                                                              const json::Value& params);

// The longest operation id admitted, in bytes: an operation id is a safe
// identifier.
inline constexpr std::size_t kMaxOperationIdBytes = 64;

// Why an operation id cannot be admitted, or none when it can. Only safe
// identifiers (text/safe_id) pass: 1 to 64 bytes, a lowercase ASCII letter
// or digit first, then lowercase ASCII letters, digits, '_' and '-'. The
// refusal names the first rule broken: empty, too long, "." or "..", a
// '/' or '\', a control character (C0, DEL or C1), or any other byte
// outside the grammar.
[[nodiscard]] std::optional<std::string> operation_id_refusal(std::string_view operation_id);

}  // namespace launcher_core::owner_server
