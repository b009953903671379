// Every reader and syntax message of the engine, from JSON text (with the
// place where reading stopped), from a parsed value and from held content
// (without a place).
#include <gtest/gtest.h>

#include "probe_records.hpp"
#include "support/read_outcome.hpp"

namespace {

namespace j = launcher_core::json;
using namespace probe;
using reading::From;
using reading::ok_or_failure;
using reading::read_from;

// "ok" or the displayed failure, from each source.
struct Messages {
  // Outcome of reading straight from the JSON text, where a failure ends with " at line L column
  // C". C is the 1-based column of the last character read, so `{"id":"a"}` missing `mode` stops
  // at the closing brace, column 10.
  std::string text;
  std::string value;  // "-" when the text is no JSON at all
  // Outcome of reading through held j::Content, which reports no place. Like the value column, it
  // is "-" when the input does not first parse into that form.
  std::string content;
};

// Reads one input into record T three ways. The value and content reads run only if the input
// parses as j::Value or j::Content first. So `{"on":true,"on":tru}` still gets a text message (the
// duplicate at column 15 is seen before the broken literal), while both other columns are "-".
template <class T>
Messages read_all_ways(std::string_view input) {
  // The braced list fills text, value and content in the order they are declared in Messages. The
  // conditional operators turn "-" into std::string to match ok_or_failure's result.
  return {ok_or_failure(read_from<T>(From::text, input)),
          j::from_text<j::Value>(input) ? ok_or_failure(read_from<T>(From::value, input)) : "-",
          j::from_text<j::Content>(input) ? ok_or_failure(read_from<T>(From::content, input)) : "-"};
}

// "=" in the value or content column: the same message as from text, with
// no place.
struct Case {
  const char* input;
  // Chooses the record type the row is read as, through one of the instantiations bound below.
  Messages (*read)(std::string_view);
  // The full expected text message, place included.
  const char* text;
  const char* value;
  const char* content;
};

// Each alias is a plain function pointer to one read_all_ways instantiation, so it can stand in
// Case::read.
constexpr auto P = read_all_ways<Pair>;
constexpr auto S = read_all_ways<Strict>;
constexpr auto O = read_all_ways<Single>;
constexpr auto R = read_all_ways<Probe>;
constexpr auto H = read_all_ways<Holder>;

// Where columns differ, the sources disagree. A parsed value keeps a duplicated key without
// complaint ("ok"), while content reports it. An extra array element is "trailing characters" from
// text, but a length fault from value or content. An enum given a non-string from text stops with
// "expected value", while the other sources describe the wrong kind.
const Case kRecordCases[] = {
    // missing, duplicate and unknown fields
    {R"({"id":"a"})", S, "missing field `mode` at line 1 column 10", "=", "="},
    {R"({})", O, "missing field `operation_id` at line 1 column 2", "=", "="},
    {R"({"on":true,"on":true})", P, "duplicate field `on` at line 1 column 15", "ok", "duplicate field `on`"},
    {R"({"on":true,"on":tru)", P, "duplicate field `on` at line 1 column 15", "-", "-"},
    {R"({"id":"a","x":1})", S, "unknown field `x`, expected one of `id`, `retries`, `mode` at line 1 column 13", "=",
     "="},
    {R"({"ID":"a"})", S, "unknown field `ID`, expected one of `id`, `retries`, `mode` at line 1 column 5", "=", "="},
    {R"({"x":[1,{"y":2}],"id":"a","mode":"m"})", S,
     "unknown field `x`, expected one of `id`, `retries`, `mode` at line 1 column 4", "=", "="},
    {R"({"x":1,"id":"a"})", O, "missing field `operation_id` at line 1 column 16", "=", "="},
    // array form
    {R"([true])", P, "invalid length 1, expected struct Pair with 2 elements at line 1 column 6", "=", "="},
    {R"([true,null])", P, "ok", "ok", "ok"},
    {R"([true,null,1])", P, "trailing characters at line 1 column 12",
     "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence"},
    {R"([])", O, "invalid length 0, expected struct Single with 1 element at line 1 column 2", "=", "="},
    {R"(["a","b"])", O, "trailing characters at line 1 column 6", "invalid length 2, expected fewer elements in array",
     "invalid length 2, expected 1 element in sequence"},
    {R"(["a"])", S, "invalid length 2, expected struct Strict with 3 elements at line 1 column 5", "=", "="},
    {R"(["a",5,"m"])", S, "ok", "ok", "ok"},
    {R"([true,null,])", P, "trailing comma at line 1 column 12", "-", "-"},
    // the wrong kind of value where a record stands
    {"null", P, "invalid type: null, expected struct Pair at line 1 column 4", "=", "="},
    {"true", P, "invalid type: boolean `true`, expected struct Pair at line 1 column 4", "=", "="},
    {"5", P, "invalid type: integer `5`, expected struct Pair at line 1 column 1", "=", "="},
    {"\"x\"", P, "invalid type: string \"x\", expected struct Pair at line 1 column 3", "=", "="},
    // the found text quoted with its quotes, backslashes and controls escaped: C0, DEL and C1 alike
    {R"("q\"b\\ \u0001\u007f\u0085\u009f caf\u00e9")", P,
     "invalid type: string \"q\\\"b\\\\ \\u{1}\\u{7f}\\u{85}\\u{9f} caf\xC3\xA9\", expected struct Pair "
     "at line 1 column 43",
     "=", "="},
    {"\"\xC2\x85\"", P, "invalid type: string \"\\u{85}\", expected struct Pair at line 1 column 4", "=", "="},
    {"-1.5", P, "invalid type: floating point `-1.5`, expected struct Pair at line 1 column 4", "=", "="},
    // field values
    {R"({"count":1.0})", R, "invalid type: floating point `1.0`, expected u32 at line 1 column 12", "=", "="},
    {R"({"count":1e3})", R, "invalid type: floating point `1000.0`, expected u32 at line 1 column 12", "=", "="},
    {R"({"count":4294967296})", R, "invalid value: integer `4294967296`, expected u32 at line 1 column 19", "=", "="},
    {R"({"count":-1})", R, "invalid value: integer `-1`, expected u32 at line 1 column 11", "=", "="},
    {R"({"big":-1})", R, "invalid value: integer `-1`, expected u64 at line 1 column 9", "=", "="},
    {R"({"big":18446744073709551616})", R,
     "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 27", "=", "="},
    {R"({"big":-0})", R, "invalid type: floating point `-0.0`, expected u64 at line 1 column 9", "=", "="},
    {R"({"delta":2147483648})", R, "invalid value: integer `2147483648`, expected i32 at line 1 column 19", "=", "="},
    {R"({"wide":-9223372036854775809})", R,
     "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 28", "=", "="},
    {R"({"items":null})", R, "invalid type: null, expected a sequence at line 1 column 13", "=", "="},
    {R"({"limits":[]})", R, "invalid type: sequence, expected a map at line 1 column 10", "=", "="},
    {R"({"flag":"true"})", R, "invalid type: string \"true\", expected a boolean at line 1 column 14", "=", "="},
    {R"({"text":5})", R, "invalid type: integer `5`, expected a string at line 1 column 9", "=", "="},
    {R"({"text":"a\"b\\c\nd"})", R, "missing field `flag` at line 1 column 21", "=", "="},
    {R"({"text":{}})", R, "invalid type: map, expected a string at line 1 column 8", "=", "="},
    {R"({"ratio":null})", R, "invalid type: null, expected f64 at line 1 column 13", "=", "="},
    {R"({"scale":true})", R, "invalid type: boolean `true`, expected f32 at line 1 column 13", "=", "="},
    {R"({"on":null})", P, "invalid type: null, expected a boolean at line 1 column 10", "=", "="},
    {R"({"label":null})", P, "missing field `on` at line 1 column 14", "=", "="},
    {R"({"files":-1})", H, "invalid value: integer `-1`, expected usize at line 1 column 11", "=", "="},
    {R"({"files":"1"})", H, "invalid type: string \"1\", expected usize at line 1 column 12", "=", "="},
    // enumerations
    {R"({"channel":"Live"})", R, "unknown variant `Live`, expected `live` or `beta` at line 1 column 17", "=", "="},
    {R"({"channel":" live"})", R, "unknown variant ` live`, expected `live` or `beta` at line 1 column 18", "=", "="},
    {R"({"verdict":"x"})", H, "unknown variant `x`, expected one of `keep`, `retire`, `retry` at line 1 column 14", "=",
     "="},
    {R"({"verdict":{"retry":null}})", H, "ok", "ok", "ok"},
    {R"({"channel":5})", R, "expected value at line 1 column 12", "invalid type: integer `5`, expected string or map",
     "invalid type: integer `5`, expected string or map"},
    {R"({"channel":{}})", R, "expected value at line 1 column 13", "invalid value: map, expected map with a single key",
     "invalid value: map, expected map with a single key"},
    {R"({"channel":{"beta":1}})", R, "invalid type: integer `1`, expected unit at line 1 column 20", "=", "="},
    {R"({"channel":{"beta":null,"live":null}})", R, "expected value at line 1 column 24",
     "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
    // keys are compared after their escapes are decoded
    {R"({"\u006fn":true})", P, "ok", "ok", "ok"},
    {"{\n  \"on\": 1\n}", P, "invalid type: integer `1`, expected a boolean at line 2 column 9", "=", "="},
};

// Checks every row's three outcomes, tracing the input so a failing row can be found.
TEST(ReaderMessages, RecordAndValueFailuresFromEverySource) {
  for (const auto& c : kRecordCases) {
    SCOPED_TRACE(c.input);
    Messages got = c.read(c.input);
    EXPECT_EQ(got.text, c.text);
    // Without a place, the value and content messages equal the text's.
    std::string bare = c.text;
    if (auto at = bare.find(" at line "); at != std::string::npos) bare.resize(at);
    // A literal "=" means the placeless text message is expected. Any other entry, including "ok"
    // and "-", must match exactly.
    EXPECT_EQ(got.value, std::string(c.value) == "=" ? bare : c.value);
    EXPECT_EQ(got.content, std::string(c.content) == "=" ? bare : c.content);
  }
}

struct SyntaxCase {
  const char* input;
  const char* message;
};

// All rows are read as Pair, and each is checked for its exact message and column. The tab row
// splices a raw tab byte between two raw strings, so the string holds a real control character
// rather than an escape.
const SyntaxCase kSyntaxCases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {R"({"on":true)", "EOF while parsing an object at line 1 column 10"},
    {R"([true)", "EOF while parsing a list at line 1 column 5"},
    {R"({"label":"ab)", "EOF while parsing a string at line 1 column 12"},
    {R"({"on" true})", "expected `:` at line 1 column 7"},
    {R"({"on":true "label":null})", "expected `,` or `}` at line 1 column 12"},
    {R"([true null])", "expected `,` or `]` at line 1 column 7"},
    {R"({"on":x})", "expected value at line 1 column 7"},
    {R"({"on":tru})", "expected ident at line 1 column 10"},
    {R"({1:2})", "key must be a string at line 1 column 2"},
    {R"({"label":"a)"
     "\t"
     R"(b"})",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    {R"({"label":"\x"})", "invalid escape at line 1 column 12"},
    {R"({"label":"\u12G4"})", "invalid escape at line 1 column 15"},
    {R"({"label":"\ud800"})", "unexpected end of hex escape at line 1 column 16"},
    {R"({"label":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
    {R"({"label":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
    {"{\"label\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
    {"{\"label\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 11"},
    {R"({"on":true,})", "trailing comma at line 1 column 12"},
    {R"({"on":true} x)", "trailing characters at line 1 column 13"},
    {R"({"on":true}{"on":false})", "trailing characters at line 1 column 12"},
};

TEST(ReaderMessages, SyntaxFailuresCarryTheirPlace) {
  for (const auto& c : kSyntaxCases) {
    SCOPED_TRACE(c.input);
    // Every input here must fail; ASSERT stops before dereferencing an error that is not there.
    auto r = j::from_text<Pair>(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
  }
}

// A malformed number is reported at the character where its grammar breaks. In `{"ratio":01}` that
// is the second digit, column 11, since the literal starts at column 10. An overflowing exponent
// is reported at the literal's last digit: column 14 for 1e400.
const SyntaxCase kNumberCases[] = {
    {R"({"ratio":01})", "invalid number at line 1 column 11"},
    {R"({"ratio":-})", "invalid number at line 1 column 11"},
    {R"({"ratio":1.})", "invalid number at line 1 column 12"},
    {R"({"ratio":1e+})", "invalid number at line 1 column 13"},
    {R"({"ratio":1e400})", "number out of range at line 1 column 14"},
    {R"({"ratio":-1e400})", "number out of range at line 1 column 15"},
};

// Read as Probe so "ratio" reaches the number reader. The failure must come before any
// missing-field check.
TEST(ReaderMessages, MalformedAndHugeNumbers) {
  for (const auto& c : kNumberCases) {
    SCOPED_TRACE(c.input);
    auto r = j::from_text<Probe>(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
  }
}

// Each integer field at its exact limit must read. One past these limits fails in kRecordCases:
// 4294967296 as an invalid u32 value, and 18446744073709551616 as a floating-point type error
// because it no longer fits an integer.
TEST(ReaderMessages, NumbersThatRead) {
  auto r = j::from_text<Probe>(
      R"({"text":"","flag":false,"count":4294967295,"big":18446744073709551615,"delta":-2147483648,)"
      R"("wide":-9223372036854775808,"ratio":2,"scale":-0.5,"note":null,"items":[],"limits":{},"channel":"beta"})");
  // On failure, the displayed error is printed before the test stops.
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->count, 4294967295u);
  EXPECT_EQ(r->big, 18446744073709551615u);
  EXPECT_EQ(r->delta, INT32_MIN);
  EXPECT_EQ(r->wide, INT64_MIN);
  EXPECT_EQ(r->ratio, 2.0);
  // -0.5 is exactly representable as a float, so an exact comparison holds.
  EXPECT_EQ(r->scale, -0.5f);
  // Below the smallest double a literal is zero, not an error.
  auto tiny = j::from_text<j::Value>("1e-400");
  ASSERT_TRUE(tiny.has_value());
  // The underflowing literal is held as a number whose floating member is zero.
  EXPECT_EQ(tiny->if_number()->f, 0.0);
}

// One name is just backticked, two are joined by "or", and three or more get "one of" with commas.
// These are the forms seen in the variant messages above (`live` or `beta`, one of `keep`,
// `retire`, `retry`).
TEST(ReaderMessages, ExpectedNameLists) {
  const std::array<std::string_view, 1> one{"a"};
  const std::array<std::string_view, 2> two{"a", "b"};
  const std::array<std::string_view, 3> three{"a", "b", "c"};
  EXPECT_EQ(j::one_of(one), "`a`");
  EXPECT_EQ(j::one_of(two), "`a` or `b`");
  EXPECT_EQ(j::one_of(three), "one of `a`, `b`, `c`");
}

// Text that ends inside a value may have been cut short; everything else
// the reader refuses is wrong as written. Every place where text can end
// early is told apart from a fault at the same place.
TEST(ReaderMessages, TellsTruncationFromOtherFaults) {
  const struct {
    const char* input;
    bool truncated;
  } cases[] = {
      {"", true},          {" ", true},          {"[", true},
      {"[1", true},        {"[1,", true},        {"{", true},
      {"{\"a\"", true},    {"{\"a\":", true},    {"{\"a\":1", true},
      {"{\"a\":1,", true}, {"\"ab", true},       {"\"a\\", true},
      {"\"\\u12", true},   {"\"\\ud800", true},  {"\"\\ud800\\", true},
      {"tr", true},        {"-", true},          {"1.", true},
      {"1e", true},        {"1e+", true},        {"[1 2]", false},
      {"[1,]", false},     {"{\"a\" 1}", false}, {"{1:2}", false},
      {"{} x", false},     {"\"\\x\"", false},   {"\"\\ud800x\"", false},
      {"tx", false},       {"-x", false},        {"01", false},
      {"1e400", false},    {"\"\x01\"", false},  {"\"\xFF\"", false},
      {"@", false},
  };
  for (const auto& c : cases) {
    auto r = j::from_text<j::Value>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    // On a wrong verdict, the input and the displayed error are printed.
    EXPECT_EQ(j::is_truncation(r.error()), c.truncated) << c.input << ": " << r.error().display();
  }
  // Every bracket is left open, yet the verdict must not be truncation. So the reader has to stop
  // on something other than the end of the text.
  std::string deep(128, '[');
  auto r = j::from_text<j::Value>(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(j::is_truncation(r.error())) << r.error().display();
}

}  // namespace
