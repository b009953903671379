#include "json/plain_run.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace {

namespace j = launcher_core::json;
namespace d = launcher_core::json::detail;

// Every form of the scan finds the same end as the byte-by-byte one, for
// each byte that ends a run and each that does not (neighbours of the
// ending bytes included), at every place across several 16-byte blocks.
TEST(PlainRun, EveryFormFindsTheFirstEndingByte) {
  const struct {
    char byte;
    bool ends;
  } cases[] = {
      {'"', true},    {'\\', true},   {'\0', true},   {'\x1f', true},  {'\n', true},
      {'\x80', true}, {'\xc3', true}, {'\xff', true}, {' ', false},    {'!', false},
      {'#', false},   {'[', false},   {']', false},   {'\x7f', false}, {'a', false},
  };
  for (const auto& c : cases) {
    for (std::size_t size = 0; size <= 48; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string s(size, 'x');
        s[at] = c.byte;
        // A second ending byte later on must not be the one found.
        if (at + 3 < size) s[at + 3] = '"';
        const std::size_t want = c.ends ? at : (at + 3 < size ? at + 3 : size);
        EXPECT_EQ(d::plain_run_bytes(s.data(), s.size()), want) << int(c.byte) << " " << size << " " << at;
        EXPECT_EQ(d::plain_run_words(s.data(), s.size()), want) << int(c.byte) << " " << size << " " << at;
#if defined(__SSE2__)
        EXPECT_EQ(d::plain_run_sse2(s.data(), s.size()), want) << int(c.byte) << " " << size << " " << at;
#endif
        EXPECT_EQ(d::plain_run(s.data(), s.size()), want);
      }
    }
  }
}

// Faults deep inside a long string are reported where the byte-by-byte
// reader reported them.
TEST(PlainRun, ReaderFaultsPastTheFirstBlocksKeepTheirPlace) {
  const std::string pad(37, 'a');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"\"" + pad + "\xff\"", "invalid unicode code point at line 1 column 39"},
      {"\"" + pad + "\xc3\"", "invalid unicode code point at line 1 column 39"},
      {"\"" + pad + "\xc3\xa9" + pad + "\xe2\x82\"", "invalid unicode code point at line 1 column 78"},
      {"\"" + pad + "\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 39"},
      {"\"" + pad + "\xff\x01\"", "invalid unicode code point at line 1 column 39"},
      {"\"" + pad + "\\q\"", "invalid escape at line 1 column 40"},
      {"\"" + pad + "\\n" + pad, "EOF while parsing a string at line 1 column 77"},
      // a text that ends inside a string ends it short, even in the middle of
      // a character or after a bad byte
      {"\"" + pad + "\xc3", "EOF while parsing a string at line 1 column 39"},
      {"\"" + pad + "\xff" + pad, "EOF while parsing a string at line 1 column 76"},
  };
  for (const auto& c : cases) {
    auto v = j::from_text<std::string>(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().display(), c.message) << c.text;
  }
}

// Long strings read back as written, with escapes and multi-byte
// sequences at every place around the block edges.
TEST(PlainRun, LongStringsRoundTripWithTheSameBytes) {
  const struct {
    std::string piece;
    std::string written;
  } cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x1b", "\\u001b"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string head(at, 'h'), tail(40 - at, 't');
      const std::string written = "\"" + head + c.written + tail + "\"";
      EXPECT_EQ(j::to_text(head + c.piece + tail), written) << at;
      auto back = j::from_text<std::string>(written);
      ASSERT_TRUE(back.has_value()) << back.error().display();
      if (c.piece == c.written || (c.piece.size() == 1 && c.piece[0] != '\xff')) {
        EXPECT_EQ(*back, head + c.piece + tail) << at;
      }
    }
  }
}

}  // namespace
