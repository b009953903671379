// Safe identifiers, key ids and digest syntax.
#include "catalog/grammar.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog_outcome.hpp"
#include "text/lower_hex.hpp"

namespace {

namespace c = launcher_core::catalog;
using c::CatalogError;
using E = CatalogError;

// The boundary lengths are 1 and 64. A digit may come first but '_' or '-' may not, although "0-_"
// shows both may follow. Capitals, '.', '/', a space and non-ASCII bytes are refused.
TEST(SafeId, IsOneToSixtyFourLowercaseLettersDigitsUnderscoresAndHyphens) {
  const struct {
    std::string text;
    bool safe;
  } cases[] = {
      {"a", true},       {"7", true},
      {"tamsel", true},  {"live_2-b", true},
      {"0-_", true},     {std::string(64, 'a'), true},
      {"", false},       {std::string(65, 'a'), false},
      {"_a", false},     {"-a", false},
      {"Tamsel", false}, {"taMsel", false},
      {"a.b", false},    {"a/b", false},
      {"a b", false},    {"\xC3\xA4", false},
  };
  for (const auto& k : cases) EXPECT_EQ(c::is_safe_id(k.text), k.safe) << k.text;
  EXPECT_TRUE(c::require_safe_id("game", "tamsel"));
  // The refusal carries both the field name and the offending text, but its message names only the
  // field.
  EXPECT_EQ(c::require_safe_id("channel", "Live").error(), CatalogError(E::BadSafeId{"channel", "Live"}));
  EXPECT_EQ(c::require_safe_id("channel", "Live").error().message(), "field 'channel' violates the safe-ID grammar");
}

// Unlike safe ids, key ids accept capitals, '.' and '+'. The 129 colons show the length is judged
// first: they get the length message, not the characters one, and the empty id also fails on
// length.
TEST(KeyId, TestsTheLengthBeforeTheCharacters) {
  const struct {
    std::string text;
    const char* outcome;
  } cases[] = {
      {"tamsel-dev-test-root-01", "ok"},
      {"A.z_9+-", "ok"},
      {std::string(128, 'k'), "ok"},
      {std::string(129, 'k'), "CatalogError[malformed]: malformed document: key_id must be 1..128 characters"},
      {"", "CatalogError[malformed]: malformed document: key_id must be 1..128 characters"},
      {std::string(129, ':'), "CatalogError[malformed]: malformed document: key_id must be 1..128 characters"},
      {"key:1", "CatalogError[malformed]: malformed document: key_id uses characters outside [A-Za-z0-9._+-]"},
      {"key/1", "CatalogError[malformed]: malformed document: key_id uses characters outside [A-Za-z0-9._+-]"},
      {"key 1", "CatalogError[malformed]: malformed document: key_id uses characters outside [A-Za-z0-9._+-]"},
  };
  // Each outcome is compared as text: "ok", or the error's code and message.
  for (const auto& k : cases) EXPECT_EQ(catalog_test::shown(c::validate_key_id(k.text)), k.outcome) << k.text;
}

// Only exactly 64 lowercase hex characters pass; one capital, 63 or 65 characters, a non-hex 'g'
// or empty text are refused. The refusal names the field path but not the text.
TEST(Sha256HexSyntax, IsSixtyFourLowercaseHexCharacters) {
  const std::string good = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper = good;
  upper[0] = 'E';
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {good, true}, {upper, false}, {good.substr(1), false}, {good + "0", false}, {std::string(64, 'g'), false},
      {"", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c::is_sha256_hex(k.text), k.valid) << k.text;
    auto checked = c::require_sha256_hex("platforms[0].artifacts[2].sha256", k.text);
    EXPECT_EQ(checked.has_value(), k.valid) << k.text;
    if (!checked) {
      EXPECT_EQ(checked.error(), CatalogError(E::BadDigestSyntax{"platforms[0].artifacts[2].sha256"}));
      EXPECT_EQ(checked.error().message(),
                "field 'platforms[0].artifacts[2].sha256' is not 64 lowercase hex characters");
    }
  }
}

// Decoding needs lowercase text of exactly twice the byte count: "00abff" with a count of 2 fails
// (6 characters, not 4), and "00abf" with a count of 3 fails (5 characters, not 6).
TEST(LowerHex, DecodesExactlyTheGivenByteCount) {
  EXPECT_EQ(launcher_core::text::lower_hex(std::vector<std::uint8_t>{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(launcher_core::text::decode_lower_hex("00abff", 3), (std::vector<std::uint8_t>{0x00, 0xab, 0xff}));
  EXPECT_FALSE(launcher_core::text::decode_lower_hex("00ABff", 3));
  EXPECT_FALSE(launcher_core::text::decode_lower_hex("00abff", 2));
  EXPECT_FALSE(launcher_core::text::decode_lower_hex("00abf", 3));
  EXPECT_FALSE(launcher_core::text::decode_lower_hex("00abfg", 3));
}

}  // namespace
