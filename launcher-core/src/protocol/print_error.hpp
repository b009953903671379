#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"

// The front end's failure line: the error's compact JSON and "\n" on
// standard error, built in one buffer and written in one call so that no
// other output can cut into it.
namespace launcher_core::protocol {

// Writes all of `bytes` to the destination; false when the write failed.
using OutputWriter = std::function<bool(std::string_view bytes)>;

// The compact CoreError JSON followed by "\n".
std::string error_json_line(const CoreError& error);

// The line written when the JSON form cannot be built: {"error":"<text>"}
// with the display text as a JSON string, then "\n".
std::string error_fallback_line(const CoreError& error);

// Hands the error line to `write` once. False when the write failed, which
// the front end treats as unrecoverable.
[[nodiscard]] bool print_error_json(const CoreError& error, const OutputWriter& write);

}  // namespace launcher_core::protocol
