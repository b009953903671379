// Decimal digits into the widths the readers use, overflow found rather
// than wrapped.
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace launcher_core::text {
namespace {

// A 128-bit unsigned type from a compiler extension; __extension__ keeps pedantic builds from
// warning about it.
__extension__ typedef unsigned __int128 u128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The signed 64-bit maximum expressed as an unsigned limit, so a reader of signed values can bound
// the unsigned parse with it.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Folds a value or a fault into one string, so a single table column holds both. "?" is reached
// only for an enum value outside the three cases.
std::string outcome(std::expected<std::uint64_t, DecimalFault> r) {
  if (r) return std::to_string(*r);
  switch (r.error()) {
    case DecimalFault::empty:
      return "empty";
    case DecimalFault::not_a_digit:
      return "not a digit";
    case DecimalFault::overflow:
      return "overflow";
  }
  return "?";
}

// The limit is inclusive: "5" under limit 5 parses, "7" overflows. Leading zeros do not count
// toward overflow, so a 21-character "018446744073709551615" still fits. A non-digit anywhere is
// reported before overflow.
TEST(Decimal, SixtyFourBitsUpToTheLimit) {
  const struct {
    const char* digits;
    std::uint64_t limit;
    const char* expected;
  } cases[] = {
      {"", kU64Max, "empty"},
      {"0", kU64Max, "0"},
      {"007", kU64Max, "7"},
      {"18446744073709551615", kU64Max, "18446744073709551615"},
      {"018446744073709551615", kU64Max, "18446744073709551615"},
      {"18446744073709551616", kU64Max, "overflow"},
      {"99999999999999999999", kU64Max, "overflow"},
      {"184467440737095516150", kU64Max, "overflow"},
      {"9223372036854775807", kI64Max, "9223372036854775807"},
      {"9223372036854775808", kI64Max, "overflow"},
      {"9223372036854775808", kI64Max + 1, "9223372036854775808"},
      {"5", 5, "5"},
      {"7", 5, "overflow"},  // a digit above a small limit must not wrap the bound
      {"+1", kU64Max, "not a digit"},
      {"-1", kU64Max, "not a digit"},
      {" 1", kU64Max, "not a digit"},
      {"1 ", kU64Max, "not a digit"},
      {"1e3", kU64Max, "not a digit"},
      {"0x1", kU64Max, "not a digit"},
      {"\xD9\xA1", kU64Max, "not a digit"},               // ARABIC-INDIC DIGIT ONE
      {"99999999999999999999x", kU64Max, "not a digit"},  // the bad byte wins over the size
  };
  // On failure the digits are printed alongside the mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_decimal<std::uint64_t>(c.digits, c.limit)), c.expected) << c.digits;
  }
}

// Without a limit, each width is bounded by its own maximum: 255 fits a uint8_t and 256 overflows.
TEST(Decimal, OtherWidthsTakeTheirOwnMaximum) {
  const u128 u128_max = ~u128{0};
  EXPECT_EQ(parse_decimal<u128>("340282366920938463463374607431768211455"), u128_max);
  EXPECT_EQ(parse_decimal<u128>("340282366920938463463374607431768211456").error(), DecimalFault::overflow);
  // 2^64 fits exactly in 128 bits, so the width is not capped at 64.
  EXPECT_EQ(parse_decimal<u128>("18446744073709551616"), static_cast<u128>(kU64Max) + 1);
  EXPECT_EQ(parse_decimal<std::uint8_t>("255"), 255);
  EXPECT_EQ(parse_decimal<std::uint8_t>("256").error(), DecimalFault::overflow);
  EXPECT_EQ(parse_decimal<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parse_decimal<std::uint32_t>("4294967296").error(), DecimalFault::overflow);
}

// Counts ASCII digits from the start: "0e7" gives 1, while "-1" and "" give 0.
TEST(Decimal, LeadingDigitsStopsAtTheFirstOtherByte) {
  const struct {
    const char* text;
    std::size_t count;
  } cases[] = {{"", 0}, {"abc", 0}, {"123", 3}, {"123.5", 3}, {"0e7", 1}, {"-1", 0}};
  for (const auto& c : cases) EXPECT_EQ(leading_digits(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace launcher_core::text
