#pragma once
#include <concepts>
#include <expected>

#include "command_table/command_row.hpp"
#include "json/value.hpp"
#include "protocol/core_error.hpp"

// Turning a request's `params` into the typed request record of its
// command. The owner decodes once, before it admits a request
// (request_validation.hpp), and hands the record on to the handler.
namespace launcher_core::api {

// The owner's side of the table names commands by the table's own types.
using namespace command_table;

// A command whose params are decoded into a record (every command but the
// four whose params are never looked at).
template <class C>
concept TakesParams = !std::same_as<typename C::Request, NoParams>;

// Decodes `params` (null when the request line had none) into the
// command's request record:
//   - for a command whose `empty` is `absent`, null and the empty object
//     give the record with every field absent, without reading;
//   - an object is read by keys, an array by position (the fields in
//     declaration order), as the record's description says; any other
//     value is refused with "invalid type: <value>, expected struct <Record>".
// Only the shape and JSON kind of each value are checked, and the checks of
// the `per_game` map and the rollout enrollment; identifiers, ranges and
// meanings are the handlers' business.
//
// A refusal is `InvalidArgument` with the command's name and the reader's
// message, after the command's `refusal_prefix`; it carries no place in
// any text and no path to the value that failed.
//
// Defined and compiled once, for every command of the table that takes
// params, in request_decoding.cpp.
template <TakesParams Command>
[[nodiscard]] std::expected<typename Command::Request, protocol::CoreError> decode_params(const json::Value& params);

}  // namespace launcher_core::api
