/*
 * Checks command-line values against their declared type, and converts the numeric and truth
 * kinds. `split_sign` strips at most one leading sign, then `read_digits` reads the rest with
 * `parse_decimal` under a limit and turns each fault into a reason string. `parse_u64` refuses any
 * minus outright, while `parse_u32` reads the signed 64-bit range first and narrows afterwards.
 * `check_value` picks the check by `ValueType` and reports only whether the text is acceptable,
 * dropping any converted value.
 */
#include "cli/value_conversion.hpp"

#include <limits>

#include "text/decimal.hpp"

namespace tamctl::cli {

namespace {

using launcher_core::text::DecimalFault;

enum class MinusSign { refused, accepted };

struct SignedDigits {
  bool negative = false;
  std::string_view digits;
};

SignedDigits split_sign(std::string_view text, MinusSign minus) {
  SignedDigits out{false, text};
  // Only one sign is removed: "++5" leaves "+5", which `read_digits` refuses as not a digit.
  if (!text.empty() && (text.front() == '+' || (minus == MinusSign::accepted && text.front() == '-'))) {
    out.negative = text.front() == '-';
    out.digits.remove_prefix(1);
  }
  return out;
}

// The value of the digits after the sign, at most `limit`; the error says
// what is wrong, `too_large` when only the size is.
std::expected<std::uint64_t, std::string> read_digits(std::string_view digits, std::uint64_t limit,
                                                      const char* too_large) {
  auto value = launcher_core::text::parse_decimal<std::uint64_t>(digits, limit);
  if (value) return *value;
  // An empty digit run can only come from a lone sign, because callers refuse empty text before
  // splitting.
  switch (value.error()) {
    case DecimalFault::empty:
      return std::unexpected(std::string("a sign must be followed by digits"));
    case DecimalFault::not_a_digit:
      return std::unexpected(std::string("only decimal digits are accepted"));
    case DecimalFault::overflow:
      break;
  }
  return std::unexpected(std::string(too_large));
}

constexpr const char* kEmpty = "cannot parse a number from an empty value";

}  // namespace

std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(kEmpty));
  // The minus is refused before splitting, so "-0" fails here even though `parse_u32` takes it as
  // zero.
  if (text.front() == '-') return std::unexpected(std::string("a negative number is not accepted"));
  return read_digits(split_sign(text, MinusSign::refused).digits, std::numeric_limits<std::uint64_t>::max(),
                     "number too large for an unsigned 64-bit value");
}

std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(kEmpty));
  const SignedDigits split = split_sign(text, MinusSign::accepted);
  constexpr std::uint64_t kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The signed range reaches one further below zero than above it.
  auto magnitude = read_digits(split.digits, split.negative ? kSignedMax + 1 : kSignedMax,
                               "number too large for a signed 64-bit value");
  if (!magnitude) return std::unexpected(magnitude.error());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // "-0" passes with magnitude 0. "4294967296" is refused, with the original text in the message.
  if ((split.negative && *magnitude != 0) || *magnitude > kMax) {
    return std::unexpected(std::string(text) + " is not in 0..=4294967295");
  }
  return static_cast<std::uint32_t>(*magnitude);
}

std::expected<bool, std::string> parse_truth(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::unexpected(std::string("expected 'true' or 'false'"));
}

ValueCheck check_value(ValueType type, std::string_view text) {
  auto invalid = [](std::string reason) { return ValueCheck{ValueProblem::invalid, std::move(reason)}; };
  switch (type) {
    case ValueType::text:
      if (!is_valid_utf8(text)) return {ValueProblem::invalid_utf8, {}};
      return {};
    case ValueType::path:
      // A path is checked only for being non-empty; it gets no UTF-8 check.
      if (text.empty()) return invalid("a path must not be empty");
      return {};
    case ValueType::u64:
    // Size values follow the same rules as u64.
    case ValueType::size:
      if (auto v = parse_u64(text); !v) return invalid(v.error());
      return {};
    case ValueType::u32:
      if (auto v = parse_u32(text); !v) return invalid(v.error());
      return {};
    case ValueType::truth:
      if (auto v = parse_truth(text); !v) return invalid(v.error());
      return {};
  }
  // This is reached only by a `type` outside the listed enumerators, and it accepts.
  return {};
}

}  // namespace tamctl::cli
