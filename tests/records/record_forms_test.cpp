// The reading rules every record shares, tried on every record's golden
// text: undeclared keys, repeated keys, whitespace and trailing values, the
// positional form and values that are no record at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "records/golden_cases.hpp"
#include "support/read_outcome.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace records_test;
namespace j = launcher_core::json;

// " at line L column C" for the place just after `offset` bytes of `text`.
std::string place_after(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last = before.rfind('\n');
  const std::size_t column = last == std::string_view::npos ? offset : offset - last - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string outcome(const GoldenCase& c, std::string_view text) {
  return reading::shown(c.reread(text), [](const std::pair<bool, std::string>& again) {
    return again.first ? "same record" : "another record";
  });
}

// The golden object's first member and the text after its opening brace.
struct FirstMember {
  std::string key;
  std::string value;  // compact
  std::string rest;
};

FirstMember first_member(const std::string& text) {
  auto v = j::from_text<j::Value>(text);
  const auto& m = v->if_object()->members().front();
  return {m.key, j::to_text(m.value), text.substr(1)};
}

// The positional form of a golden object: the text of each member's value,
// in written order. Sliced from the text rather than rebuilt from a parsed
// value, which would hold 128-bit integers as floats.
std::string positional(const std::string& text, std::size_t& members) {
  j::TextReader r(text);
  std::string out = "[";
  std::string scratch;
  members = 0;
  r.peek_ws();
  r.bump();  // '{'
  for (bool first = true; *r.object_continue(first); first = false) {
    r.bump();  // the key's opening quote
    std::string_view key;
    (void)r.parse_string(scratch, key);
    (void)r.object_colon();
    const std::size_t start = (r.peek_ws(), r.offset());
    (void)r.skip_value();
    if (members++ > 0) out += ",";
    out += text.substr(start, r.offset() - start);
  }
  return out + "]";
}

TEST(RecordForms, UndeclaredKeysAreSkippedWhateverTheirValue) {
  const std::string undeclared = R"("comment":{"a":[1,{"b":null}],"c":"}"},"zz":[[[]]],"comment":-1.5e3,)";
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    const std::string text = golden(c.golden);
    EXPECT_EQ(outcome(c, "{" + undeclared + text.substr(1)), "same record");
  }
}

// A skipped value is only checked for being well-formed: its depth is not
// bounded by the nesting limit of the values that are read.
TEST(RecordForms, SkippedValuesMayNestDeeperThanTheLimit) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string broken = std::string(1000, '[') + std::string(999, ']') + "}";
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    const std::string text = golden(c.golden);
    EXPECT_EQ(outcome(c, "{\"deep\":" + deep + "," + text.substr(1)), "same record");
    const std::string bad = "{\"deep\":" + broken + "," + text.substr(1);
    EXPECT_EQ(outcome(c, bad), "expected `,` or `]`" + place_after(bad, 8 + 1000 + 999 + 1));
  }
}

TEST(RecordForms, ADeclaredKeyGivenTwiceFailsAtTheRepeat) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    const FirstMember first = first_member(golden(c.golden));
    const std::string text = "{\"" + first.key + "\":" + first.value + "," + first.rest;
    // The repeat is refused before its value is looked at.
    const std::string quoted = "\"" + first.key + "\"";
    const std::size_t repeat = text.find(quoted, 1 + quoted.size()) + quoted.size();
    EXPECT_EQ(outcome(c, text), "duplicate field `" + first.key + "`" + place_after(text, repeat));
  }
}

TEST(RecordForms, WhitespaceMayFollowButNoSecondValue) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    const std::string text = golden(c.golden);
    EXPECT_EQ(outcome(c, " \t\r\n" + text + "\n"), "same record");
    EXPECT_EQ(outcome(c, text + "\r\n \t"), "same record");
    const std::string two = text + "\n{}";
    EXPECT_EQ(outcome(c, two), "trailing characters" + place_after(two, two.size() - 1));
  }
}

TEST(RecordForms, ThePositionalFormReadsLikeTheObject) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    std::size_t members = 0;
    const std::string array = positional(golden(c.golden), members);
    // Positions shift when a key was left out; those records have their own
    // array tests.
    if (members != c.key_count) continue;
    EXPECT_EQ(outcome(c, array), "same record");
    // One value more than the record has keys.
    const std::string longer = array.substr(0, array.size() - 1) + ",0]";
    EXPECT_EQ(outcome(c, longer), "trailing characters" + place_after(longer, longer.size() - 1));
  }
}

TEST(RecordForms, AValueThatIsNoRecordNamesTheRecord) {
  const struct {
    const char* text;
    const char* found;
  } values[] = {
      {"null", "invalid type: null"},
      {"true", "invalid type: boolean `true`"},
      {"7", "invalid type: integer `7`"},
      {"-0.5", "invalid type: floating point `-0.5`"},
      {"\"{}\"", "invalid type: string \"{}\""},
  };
  for (const auto& c : golden_cases()) {
    for (const auto& v : values) {
      SCOPED_TRACE(c.golden + " <- " + v.text);
      const std::string text = v.text;
      EXPECT_EQ(outcome(c, text),
                std::string(v.found) + ", expected struct " + c.record_name + place_after(text, text.size()));
    }
  }
}

TEST(RecordForms, EmptyAndCutTextsFail) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    EXPECT_EQ(outcome(c, ""), "EOF while parsing a value at line 1 column 0");
    const std::string text = golden(c.golden);
    const std::string cut = text.substr(0, text.size() - 1);
    EXPECT_NE(outcome(c, cut).find("EOF while parsing"), std::string::npos) << outcome(c, cut);
  }
}

}  // namespace
