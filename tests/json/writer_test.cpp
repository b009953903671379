/*
 * Checks the text writer: string escaping, replacement of bytes that are not UTF-8, float and
 * integer formatting, compact and pretty layout, and the text written for a record. String cases
 * are also read back, to show the written text is valid JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "probe_records.hpp"

namespace {

namespace j = launcher_core::json;

TEST(Writer, EscapesOnlyQuoteBackslashAndControls) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80", "\"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(j::to_text(j::Value(c.in)), c.out);
    // and it reads back unchanged
    auto back = j::from_text<j::Value>(c.out);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back->if_string(), c.in);
  }
}

TEST(Writer, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},                                                       // a stray byte (a POSIX path may hold one)
      {"\xc3", "\"\xef\xbf\xbd\""},                                  // a sequence cut short
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
      {"\xc0\xaf\"", "\"\xef\xbf\xbd\xef\xbf\xbd\\\"\""},            // an overlong form, then a quote
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // well formed: as it is
  };
  for (const auto& c : cases) {
    const std::string text = j::to_text(j::Value(c.in));
    EXPECT_EQ(text, c.out);
    // Replaced text no longer equals the input, so only validity is checked on reading back. The
    // three-byte and two-byte bad forms get one replacement per byte, and the quote after them is
    // still escaped.
    EXPECT_TRUE(j::from_text<j::Value>(text).has_value()) << text;
  }
}

TEST(Writer, FloatsAreShortestAndKeepAFraction) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {1e-7, "1e-7"},
      {1.2345e-7, "1.2345e-7"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    // Whole values keep .0 so they read back as floats. Doubles switch to exponent form from 1e16
    // up and from 1e-6 down, as 1e15 and 0.00001 show.
    j::TextWriter(out).f64(c.in);
    EXPECT_EQ(out, c.out);
    // NaN and the infinities are written as null, which cannot read back as a double, so only
    // finite cases round trip.
    if (std::isfinite(c.in)) {
      auto back = j::from_text<double>(out);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, c.in);
    }
  }
  std::string f;
  j::TextWriter w(f);
  w.begin_array();
  w.f32(0.1f);
  w.f32(1.0f);
  w.f32(0.000002f);
  w.f32(1e-7f);
  w.f32(9.5e-8f);
  w.f32(1e13f);
  w.f32(-0.0f);
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.end_array();
  // The float path formats on its own: 0.000002 stays fixed while 1e13 takes an exponent.
  EXPECT_EQ(f, "[0.1,1.0,0.000002,1e-7,9.5e-8,1e+13,-0.0,null]");
}

TEST(Writer, IntegersIncludingOneHundredTwentyEightBits) {
  std::string out;
  j::TextWriter w(out);
  w.begin_array();
  w.u64(UINT64_MAX);
  w.i64(INT64_MIN);
  // ~0 is 2^128 - 1, the largest unsigned 128-bit value.
  w.u128(~static_cast<j::uint128>(0));
  w.i128(-(static_cast<j::int128>(1) << 100));
  w.end_array();
  EXPECT_EQ(out,
            "[18446744073709551615,-9223372036854775808,340282366920938463463374607431768211455,"
            "-1267650600228229401496703205376]");
}

TEST(Writer, CompactAndPrettyForms) {
  j::Object inner;
  inner.insert_or_assign("b", j::Value(j::Array{j::Value(std::uint64_t{1}), j::Value("x")}));
  inner.insert_or_assign("e", j::Value(j::Object{}));
  inner.insert_or_assign("f", j::Value(j::Array{}));
  j::Object root;
  root.insert_or_assign("z", j::Value(true));
  root.insert_or_assign("a", j::Value(std::move(inner)));
  root.insert_or_assign("n", j::Value());
  const j::Value v(std::move(root));
  // Members keep insertion order, z before a. Empty containers stay {} and [] in both forms, and
  // the pretty form indents two spaces per level.
  EXPECT_EQ(j::to_text(v), R"({"z":true,"a":{"b":[1,"x"],"e":{},"f":[]},"n":null})");
  EXPECT_EQ(j::to_text(v, j::Style::pretty),
            "{\n"
            "  \"z\": true,\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      \"x\"\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"f\": []\n"
            "  },\n"
            "  \"n\": null\n"
            "}");
}

// Indentation is prepared for the common depths; deeper lines, around
// and past that edge, indent the same way.
TEST(Writer, PrettyIndentationPastThePreparedDepth) {
  for (std::size_t depth : {63u, 64u, 65u, 80u}) {
    j::Value v(std::uint64_t{7});
    // Each pass wraps v in an array with true after it, so depth arrays nest with 7 innermost.
    for (std::size_t i = 0; i < depth; ++i) v = j::Value(j::Array{std::move(v), j::Value(true)});
    std::string want;
    for (std::size_t i = 0; i < depth; ++i) want += "[\n" + std::string(2 * (i + 1), ' ');
    want += "7";
    // Closing from the innermost level, each level adds a comma and true at its own indent, then ]
    // at the enclosing indent.
    for (std::size_t i = depth; i-- > 0;)
      want += ",\n" + std::string(2 * (i + 1), ' ') + "true\n" + std::string(2 * i, ' ') + "]";
    EXPECT_EQ(j::to_text(v, j::Style::pretty), want) << depth;
  }
}

TEST(Writer, RecordFieldModes) {
  probe::Probe p;
  p.text = "t";
  p.items = {"a", "b"};
  p.limits = {{"z", 1}, {"a", 2}};
  p.channel = probe::Channel::beta;
  p.ratio = std::nan("");
  // A NaN ratio is written as null, a zero scale as 0.0 and an empty note as null. limits appears
  // in key order even though z was given first.
  EXPECT_EQ(j::to_text(p), R"({"text":"t","flag":false,"count":0,"big":0,"delta":0,"wide":0,"ratio":null,"scale":0.0,)"
                           R"("note":null,"items":["a","b"],"limits":{"a":2,"z":1},"channel":"beta"})");
  // The value form writes the same text.
  EXPECT_EQ(j::to_text(j::to_value(p)), j::to_text(p));
}

}  // namespace
