#pragma once
#include <cstddef>
#include <expected>
#include <string_view>

// Unsigned decimal digits read into an integer of the caller's width, with
// overflow found rather than wrapped. Signs, prefixes and what a number
// looks like around its digits are the callers' grammar (a JSON number, a
// command-line value); the digits themselves are read here.
namespace launcher_core::text {

enum class DecimalFault {
  empty,        // no digits at all
  not_a_digit,  // a byte other than '0'..'9' somewhere in the text
  overflow,     // all digits, but the value passes the limit
};

[[nodiscard]] constexpr bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// How many decimal digits `text` starts with.
[[nodiscard]] constexpr std::size_t leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_decimal_digit(text[n])) ++n;
  return n;
}

// The value of `digits` (leading zeros allowed), at most `limit`. A byte
// that is no digit is reported even when the digits before it already
// overflow, so a caller's message never depends on where the bad byte
// stands. `Word` is an unsigned integer type, unsigned __int128 included.
template <class Word>
[[nodiscard]] constexpr std::expected<Word, DecimalFault> parse_decimal(std::string_view digits,
                                                                        Word limit = static_cast<Word>(~Word{})) {
  static_assert(static_cast<Word>(~Word{}) > Word{}, "an unsigned integer type");
  if (digits.empty()) return std::unexpected(DecimalFault::empty);
  Word value{};
  bool overflow = false;
  for (char c : digits) {
    if (!is_decimal_digit(c)) return std::unexpected(DecimalFault::not_a_digit);
    const auto digit = static_cast<Word>(c - '0');
    if (overflow || digit > limit || value > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    value = static_cast<Word>(value * 10 + digit);
  }
  if (overflow) return std::unexpected(DecimalFault::overflow);
  return value;
}

}  // namespace launcher_core::text
