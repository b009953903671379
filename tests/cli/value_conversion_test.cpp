// The strict converters, beyond what the argv tables show.
#include "cli/value_conversion.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamctl::cli {
namespace {

// The text is read as a signed 64-bit decimal with at most one sign and leading zeros allowed, so
// "-0" reads as 0; exponents, radix prefixes and separators are refused before any range check.
TEST(ValueConversion, U32ReadsASignedNumberThenChecksTheRange) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"+4294967295", 4294967295u},
      {"-0", 0u},
      {"0007", 7u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1", std::nullopt},
      {"0b1", std::nullopt},
      {"1_000", std::nullopt},
      {"--1", std::nullopt},
      {"-9223372036854775808", std::nullopt},  // the signed minimum still reads, then fails the range
  };
  for (const auto& c : cases) {
    auto v = parse_u32(c.text);
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v && c.value) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
  // A number that reads but lies outside the range is refused with its text and the inclusive
  // bounds.
  EXPECT_EQ(parse_u32("-9223372036854775808").error(), "-9223372036854775808 is not in 0..=4294967295");
  // One below the signed minimum already fails in the reading stage, with its own message.
  EXPECT_EQ(parse_u32("-9223372036854775809").error(), "number too large for a signed 64-bit value");
}

// Only an optional plus and decimal digits are read, so "-0" is refused here though parse_u32
// takes it; whitespace and values past the unsigned maximum fail too.
TEST(ValueConversion, U64AcceptsOnlyPlusAndDigits) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0u},
      {"+0", 0u},
      {"18446744073709551615", 18446744073709551615ULL},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {"1 ", std::nullopt},
      {"\t1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_u64(c.text);
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v && c.value) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
}

// Empty text is valid; overlong forms, surrogates, values past U+10FFFF, truncated sequences and
// stray continuation bytes each make it invalid.
TEST(ValueConversion, Utf8ValidationRejectsMalformedSequences) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},      // euro sign
      {"\xf0\x9f\x98\x80", true},  // four-byte form
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong three-byte
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"a\x80", false},             // stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tamctl::cli
