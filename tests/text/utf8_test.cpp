// Well-formed UTF-8: the first fault as the IPC framing reports it, the
// code points as the debug form reads them, and the whole two-byte space
// and every code point against an encoder written out here.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace launcher_core::text {
namespace {

using Kind = Utf8Fault::Kind;

TEST(Utf8, FirstFaultNamesWhereAndHowTheBytesGoWrong) {
  const struct {
    const char* what;
    std::string bytes;
    std::optional<Utf8Fault> fault;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"ASCII", "plain {\"json\"}\n", std::nullopt},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"edges of the ranges",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       std::nullopt},
      {"a byte no sequence starts with", "a\xFF", Utf8Fault{Kind::invalid, 1, 1}},
      {"a stray continuation byte", "ab\x80", Utf8Fault{Kind::invalid, 2, 1}},
      {"overlong two-byte lead", "\xC0\xAF", Utf8Fault{Kind::invalid, 0, 1}},
      {"overlong two-byte lead C1", "\xC1\xBF", Utf8Fault{Kind::invalid, 0, 1}},
      {"overlong three-byte form", "\xE0\x80\xAF", Utf8Fault{Kind::invalid, 0, 1}},
      {"overlong four-byte form", "\xF0\x8F\xBF\xBF", Utf8Fault{Kind::invalid, 0, 1}},
      {"surrogate", "x\xED\xA0\x80", Utf8Fault{Kind::invalid, 1, 1}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Utf8Fault{Kind::invalid, 0, 1}},
      {"lead past U+10FFFF", "\xF5\x80\x80\x80", Utf8Fault{Kind::invalid, 0, 1}},
      {"bad second byte", "\xE2\x28\xA1", Utf8Fault{Kind::invalid, 0, 1}},
      {"bad third byte", "\xE2\x82\x28", Utf8Fault{Kind::invalid, 0, 2}},
      {"bad fourth byte", "ab\xF0\x9F\x98\x28", Utf8Fault{Kind::invalid, 2, 3}},
      {"fault after a good sequence", "\xE2\x82\xAC\xFF", Utf8Fault{Kind::invalid, 3, 1}},
      {"cut after the lead", "\xC3", Utf8Fault{Kind::incomplete, 0, 1}},
      {"cut inside three bytes", "ok\xE2\x82", Utf8Fault{Kind::incomplete, 2, 2}},
      {"cut inside four bytes", "\xF0\x9F\x98", Utf8Fault{Kind::incomplete, 0, 3}},
      {"bad before the end is not cut", "\xE0\x80", Utf8Fault{Kind::invalid, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_utf8_fault(c.bytes), c.fault) << c.what;
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.fault.has_value()) << c.what;
  }
}

TEST(Utf8, DecodesTheCodePointAndLengthOfOneSequence) {
  const struct {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
  } cases[] = {
      {"A", U'A', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC3\xA9tail", 0xE9, 2},  // only the first sequence is read
  };
  for (const auto& c : cases) {
    auto sequence = decode_utf8(c.bytes);
    ASSERT_TRUE(sequence.has_value()) << c.bytes;
    EXPECT_EQ(sequence->code_point, c.code_point) << c.bytes;
    EXPECT_EQ(sequence->length, c.length) << c.bytes;
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.length) << c.bytes;
  }
  EXPECT_EQ(utf8_sequence_length(""), 0u);
  EXPECT_EQ(utf8_sequence_length("\xE2\x82"), 0u);
  EXPECT_EQ(utf8_sequence_length("\xED\xBF\xBF"), 0u);
}

// The textbook encoding, as the oracle.
std::string encode(char32_t cp) {
  std::string out;
  auto byte = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (cp < 0x80) {
    byte(cp);
  } else if (cp < 0x800) {
    byte(0xC0 | (cp >> 6)), byte(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    byte(0xE0 | (cp >> 12)), byte(0x80 | ((cp >> 6) & 0x3F)), byte(0x80 | (cp & 0x3F));
  } else {
    byte(0xF0 | (cp >> 18)), byte(0x80 | ((cp >> 12) & 0x3F)), byte(0x80 | ((cp >> 6) & 0x3F)),
        byte(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(Utf8, EveryScalarValueRoundTripsAndNoSurrogateDecodes) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string bytes = encode(cp);
    auto sequence = decode_utf8(bytes);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    ASSERT_EQ(sequence.has_value(), !surrogate) << std::hex << static_cast<unsigned>(cp);
    if (surrogate) continue;
    ASSERT_EQ(sequence->code_point, cp);
    ASSERT_EQ(sequence->length, bytes.size());
  }
}

// Of all 65536 two-byte strings, exactly the encodings of U+0080..U+07FF and
// the pairs of ASCII bytes are well formed.
TEST(Utf8, TheTwoByteSpaceHoldsExactlyTheEncodedForms) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      const bool encoded = a >= 0xC2 && a <= 0xDF && b >= 0x80 && b <= 0xBF;
      ASSERT_EQ(is_valid_utf8(bytes), (a < 0x80 && b < 0x80) || encoded) << a << " " << b;
    }
  }
}

// Each piece a decoder gives up on becomes one U+FFFD; a sequence cut off
// at the end is one piece, a lead byte followed by a byte that cannot
// continue it is one piece and the next byte starts afresh.
TEST(Utf8, LossyTextReplacesEachFaultyPieceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xFF\xFE", r + r},
      {"end\xE2\x82", "end" + r},
      {"\xF0\x80x", r + r + "x"},
      {"\xED\xA0\x80", r + r + r},  // a surrogate: the lead fits nothing that follows
      {"\xC0\xAF", r + r},          // an overlong slash is no slash
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << c.bytes;
}

}  // namespace
}  // namespace launcher_core::text
