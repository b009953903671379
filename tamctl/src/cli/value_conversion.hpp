#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/arg_spec.hpp"
#include "text/utf8.hpp"

// Strict converters for command-line values. Numbers are decimal only: no
// hexadecimal or octal prefixes, no whitespace, and no sign trick turns "-1"
// into a large unsigned value. Each error is the reason shown after
// "invalid value '<v>' for '<arg>': ".
namespace tamctl::cli {

// Digits with an optional leading '+', within 0..=18446744073709551615.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_u64(std::string_view text);

// Read as a signed 64-bit decimal (optional '+' or '-'), then accepted only
// within 0..=4294967295 ("-0" is zero).
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_u32(std::string_view text);

// Exactly "true" or "false".
[[nodiscard]] std::expected<bool, std::string> parse_truth(std::string_view text);

// Text values must be well-formed UTF-8.
using launcher_core::text::is_valid_utf8;

enum class ValueProblem { none, invalid_utf8, invalid };

struct ValueCheck {
  ValueProblem problem = ValueProblem::none;
  std::string reason;  // for `invalid`
};

// Whether `text` is acceptable for an argument of `type`.
[[nodiscard]] ValueCheck check_value(ValueType type, std::string_view text);

}  // namespace tamctl::cli
