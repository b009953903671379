// The one quoting of text for people to read: the debug form of an error
// and the found value of a reader message both use it.
#include "text/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace launcher_core::text {
namespace {

// Quotes into an empty string, so each case compares the whole output, including the surrounding
// quotes.
std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

TEST(DebugQuote, EscapesControlsQuotesAndNonPrintingCharacters) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain", "plain 'single' {braces} /", R"("plain 'single' {braces} /")"},
      {"empty", "", R"("")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"short escapes", std::string("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
      {"other C0", "\x01\x07\x08\x0B\x0C\x1B\x1F", R"("\u{1}\u{7}\u{8}\u{b}\u{c}\u{1b}\u{1f}")"},
      {"DEL", "a\x7F", R"("a\u{7f}")"},
      {"C1 first, NEL, last", "\xC2\x80|\xC2\x85|\xC2\x9F", R"("\u{80}|\u{85}|\u{9f}")"},
      {"non-ASCII printable", "caf\xC3\xA9 \xC2\xA1 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xC2\xA1 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"no-break space and soft hyphen", "\xC2\xA0\xC2\xAD", R"("\u{a0}\u{ad}")"},
      {"format characters", "\xE2\x80\x8B\xE2\x80\xAE\xEF\xBB\xBF", R"("\u{200b}\u{202e}\u{feff}")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},
      {"private use and noncharacters", "\xEE\x80\x80\xEF\xBF\xBE\xF4\x8F\xBF\xBF", R"("\u{e000}\u{fffe}\u{10ffff}")"},
      {"bytes that are no UTF-8",
       "a\xFF"
       "b\xED\xA0\x80",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // `what` names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.expected) << c.what;
}

TEST(DebugQuote, AppendsAfterWhatIsThere) {
  std::string out = "string ";
  append_debug_quoted(out, "x\xC2\x85");
  EXPECT_EQ(out, R"(string "x\u{85}")");
}

}  // namespace
}  // namespace launcher_core::text
