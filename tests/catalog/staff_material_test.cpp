// Staff material: the canary raw, escaped and percent-encoded, staff
// tokens, repeated percent-decoding and the scan of a parsed document.
#include "catalog/staff_material.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/admission.hpp"
#include "catalog_outcome.hpp"

namespace {

namespace c = launcher_core::catalog;
using c::CatalogError;

// Digit case for encode_every_byte; the decoder accepts both.
enum class HexCase { upper, lower };

// Every byte written as "%XY", so a pass decodes all of it.
std::string encode_every_byte(std::string_view text, HexCase hex_case = HexCase::upper) {
  // Each byte becomes its high nibble b >> 4 and low nibble b & 0xF as two hex digits, so byte
  // 0x41 gives %41; the cast keeps bytes above 0x7F from indexing with a negative value.
  const char* kHex = hex_case == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string encoded_times(std::string text, int times) {
  // Each round encodes the previous output, '%' signs included, so n rounds need n decoding passes
  // and the length triples each time: 23 canary bytes become 69, then 207.
  for (int i = 0; i < times; ++i) text = encode_every_byte(text);
  return text;
}

TEST(StaffCanary, IsTwentyThreePrintableBytesAssembledOnce) {
  const std::string_view canary = c::staff_canary();
  ASSERT_EQ(canary.size(), 23u);
  for (char ch : canary) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << static_cast<int>(ch);
  // The same data pointer on a second call shows the canary view refers to storage kept across
  // calls.
  EXPECT_EQ(c::staff_canary().data(), canary.data());
}

TEST(StaffCanary, IsFoundRawAndUpToFourTimesPercentEncoded) {
  const std::string canary(c::staff_canary());
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {canary, true},
      {"before " + canary + " after", true},
      {canary.substr(0, 22), false},
      {encoded_times(canary, 1), true},
      {"x" + encoded_times(canary, 2) + "y", true},
      {encoded_times(canary, 3), true},
      {encoded_times(canary, 4), true},
      {encoded_times(canary, 5), false},
      // a lowercase encoding decodes as well
      {encode_every_byte(canary, HexCase::lower), true},
  };
  // The 22-byte prefix and the fifth encoding are not found: matching needs the whole canary
  // within the four decoding passes.
  for (const auto& k : cases) EXPECT_EQ(c::contains_staff_canary(k.text), k.found) << k.text;
}

TEST(StaffToken, NeedsEightHexDigitsAfterLowercaseStaffDash) {
  const struct {
    const char* text;
    bool token;
  } cases[] = {
      {"staff-0123456", false},
      {"staff-01234567", true},
      {"staff-ABCDEF01", true},
      {"staff-abcdEF01-rest", true},
      {"launcher-staff-0123abcd", true},
      {"objects/staff-0123abcd/x.jar", true},
      {"STAFF-01234567", false},
      {"Staff-01234567", false},
      {"staff_01234567", false},
      {"staff-0123456g", false},
      {"staff-xstaff-01234567", true},
      {"staff-", false},
      {"", false},
  };
  // A token is lowercase staff- followed by eight hex digits of either case, anywhere in the text;
  // a failed start does not hide a later match, as the staff-xstaff- row shows.
  for (const auto& k : cases) EXPECT_EQ(c::contains_staff_token(k.text), k.token) << k.text;
}

TEST(PercentDecodeRepeated, DecodesUntilAPassChangesNothingAtMostFourTimes) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"plain", "plain"},
      {"%41%62", "Ab"},
      {"%2541", "A"},
      {"%252541", "A"},
      {"%25252541", "A"},
      // four passes decode; the fifth encoding stays
      {"%2525252541", "%41"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz%4G", "%zz%4G"},
      {"%%41", "%A"},
      {"100%25", "100%"},
      {"%ff%00", std::string("\xFF\0", 2)},
  };
  // Traced: %2541 decodes to %41 and then to A. A % not followed by two hex digits stays as it is,
  // so %%41 gives %A; %00 yields a NUL byte, hence the explicit length 2.
  for (const auto& k : cases) EXPECT_EQ(c::percent_decode_repeated(k.text), k.decoded) << k.text;
}

// Each string and member name is tested for the canary, a token, and a
// token once decoded; numbers and literals are not examined.
TEST(StaffMaterialScan, RefusesAnyTextThatCarriesStaffMaterial) {
  const std::string canary(c::staff_canary());
  const struct {
    std::string json;
    bool refused;
  } cases[] = {
      {R"({"a":["x",{"b":"y"}],"n":12345678})", false},
      {R"({"a":["x",{"b":"staff-01234567"}]})", true},
      {R"({"staff-01234567":1})", true},
      {R"({"a":{"staff-0123abcd":null}})", true},
      {R"(["staff%2d01234567"])", true},
      {R"(["staff%252d01234567"])", true},
      {R"(["staff-0123456"])", false},
      {R"(["STAFF-01234567"])", false},
      {"[\"" + encoded_times(canary, 2) + "\"]", true},
      {"{\"" + encoded_times(canary, 1) + "\":1}", true},
      {"[\"" + encoded_times(canary, 5) + "\"]", false},
  };
  for (const auto& k : cases) {
    auto value = c::parse_json_document(k.json);
    ASSERT_TRUE(value) << k.json;
    auto scanned = c::scan_staff_material(*value);
    // scan_staff_material fails exactly for the refused rows, and every refusal is
    // StaffMaterialForbidden; member names are scanned too, as the key rows show, while the number
    // 12345678 is not.
    EXPECT_EQ(!scanned, k.refused) << k.json;
    if (!scanned) {
      EXPECT_EQ(scanned.error(), CatalogError(CatalogError::StaffMaterialForbidden{}));
    }
  }
}

}  // namespace
