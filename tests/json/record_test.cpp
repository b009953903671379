/*
 * Checks the json library's record reading and writing against small records declared with
 * j::record and j::field. Each test writes or reads text, a Value or Content, then compares the
 * result with an expected record or an exact error display. expect_same_from_every_source is the
 * shared check: one text must yield the same record through all three reading sources. Errors read
 * from text carry a line and column, and errors read from a Value carry none. Every position is
 * pinned exactly, so any change to the reader's position tracking or wording shows up here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "probe_records.hpp"
#include "support/read_outcome.hpp"

namespace {

namespace j = launcher_core::json;
using namespace probe;

// Written-mode record: omitted when absent, only when true, defaulted.
struct Summary {
  std::string game_id;
  bool installed = false;
  std::optional<std::uint64_t> last_checked;
  std::optional<std::string> error;
  // retries starts at 7, which the cases rely on whenever it is left off.
  std::uint32_t retries = 7;
  friend bool operator==(const Summary&, const Summary&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Summary>) {
  // Field modes: installed is written only when true and may be missing. last_checked is left out
  // when empty and may be missing. error has no mode, so an empty one is written as null. retries
  // may be missing and then keeps its initial 7.
  return j::record<Summary>("Summary", j::field("game_id", &Summary::game_id),
                            j::field("installed", &Summary::installed).only_when_true().defaulted(),
                            j::field("last_checked", &Summary::last_checked).omitted_when_absent().defaulted(),
                            j::field("error", &Summary::error), j::field("retries", &Summary::retries).defaulted());
}
// clang-format on

// A record whose read checks a value.
struct Bounded {
  std::uint32_t poll_minutes = 30;
  friend bool operator==(const Bounded&, const Bounded&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Bounded>) {
  return j::record<Bounded>("Bounded", j::field("poll_minutes", &Bounded::poll_minutes));
}
// clang-format on
j::Status json_check(const Bounded& b) {
  // The range is inclusive, so 1 and 1440 pass and 0 fails. The message becomes the read error,
  // and a text read appends the position to it.
  if (b.poll_minutes < 1 || b.poll_minutes > 1440) return j::fail("poll_minutes must be between 1 and 1440");
  return {};
}

// Uses the library's 128-bit integer types, which are written as bare decimal digits.
struct Wide {
  j::uint128 start_nanos = 0;
  j::int128 offset = 0;
  friend bool operator==(const Wide&, const Wide&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Wide>) {
  return j::record<Wide>("Wide", j::field("start_nanos", &Wide::start_nanos), j::field("offset", &Wide::offset));
}
// clang-format on

struct Nest {
  std::vector<Pair> pairs;
  // extra is optional with no mode, so only a literal null reads as absent; any other token must
  // be a whole Pair.
  std::optional<Pair> extra;
  friend bool operator==(const Nest&, const Nest&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Nest>) {
  return j::record<Nest>("Nest", j::field("pairs", &Nest::pairs), j::field("extra", &Nest::extra));
}
// clang-format on

template <class T>
void expect_same_from_every_source(std::string_view text, const T& expected) {
  using reading::From;
  // Each From value is a separate reading path given the same text, so a difference in one path
  // fails with that path's own error display.
  for (From source : {From::text, From::value, From::content}) {
    auto r = reading::read_from<T>(source, text);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, expected);
  }
}

TEST(Record, EverySourceBuildsTheSameRecord) {
  Probe p;
  // Multibyte UTF-8 and quotes in one string exercise escaping and non-ASCII bytes on the way out
  // and back in.
  p.text = "caf\xc3\xa9 \"q\"";
  p.flag = true;
  p.count = 42;
  // 1<<63 sets the top bit of a 64-bit unsigned value, and -(1<<40) needs more than 32 bits.
  p.big = 1ull << 63;
  p.delta = -5;
  p.wide = -(1ll << 40);
  p.ratio = 0.25;
  p.scale = 1.5f;
  p.note = "n";
  p.items = {"x", "y"};
  p.limits = {{"a", 1}, {"b", 2}};
  p.channel = Channel::beta;
  const std::string text = j::to_text(p);
  expect_same_from_every_source(text, p);
  // The array form in declaration order reads the same.
  auto v = j::from_text<j::Value>(text);
  j::Array elements;
  for (const auto& m : *v->if_object()) elements.push_back(m.value);
  expect_same_from_every_source(j::to_text(j::Value(elements)), p);
  // Keys in another order, with whitespace and an undeclared key.
  expect_same_from_every_source(std::string(" { \"extra\" : [{\"deep\":[1,2,{}]}] ,") + text.substr(1) + "\n", p);
}

TEST(Record, WrittenModes) {
  const struct {
    Summary value;
    const char* text;
  } cases[] = {
      {{"tamsel", false, std::nullopt, std::nullopt, 7}, R"({"game_id":"tamsel","error":null,"retries":7})"},
      {{"quon", true, 17, "boom", 0},
       R"({"game_id":"quon","installed":true,"last_checked":17,"error":"boom","retries":0})"},
  };
  for (const auto& c : cases) {
    // The first case shows every mode: a false installed and an absent last_checked are left out,
    // an absent error is written as null, and retries is written even at its initial value.
    EXPECT_EQ(j::to_text(c.value), c.text);
    expect_same_from_every_source(c.text, c.value);
  }
  // Defaulted fields may be left off at the end of the array form; an
  // optional one before a required one may not.
  expect_same_from_every_source(R"(["g",false,null,null])", Summary{"g", false, std::nullopt, std::nullopt, 7});
  // Only game_id is given, and error, which is not defaulted, cannot be left off. The read
  // therefore fails at the closing bracket, column 5 of ["g"].
  auto r = j::from_text<Summary>(R"(["g"])");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid length 3, expected struct Summary with 5 elements at line 1 column 5");
}

TEST(Record, OptionalEntryRecognisesOnlyTheLiteralNull) {
  const struct {
    const char* text;
    const char* outcome;
  } cases[] = {
      {R"({"pairs":[],"extra":null})", "absent"},
      {"{\"pairs\":[],\"extra\":\t\r\n null}", "absent"},
      {R"({"pairs":[],"extra":nu)", "EOF while parsing a value at line 1 column 22"},
      {R"({"pairs":[],"extra":nil})", "expected ident at line 1 column 22"},
      {R"({"pairs":[],"extra":n ull})", "expected ident at line 1 column 22"},
      {R"({"pairs":[],"extra":NULL})", "expected value at line 1 column 21"},
      {R"({"pairs":[],"extra":"null"})", "invalid type: string \"null\", expected struct Pair at line 1 column 26"},
      {R"({"pairs":[],"extra":{}})", "missing field `on` at line 1 column 22"},
      {R"({"pairs":[],"extra":[true,"l"]})", "present"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // reading::shown yields either this word or the error display, so success and failure are
    // compared as one string.
    auto extra = [](const Nest& n) { return n.extra ? "present" : "absent"; };
    // Columns follow the token. In {"pairs":[],"extra":nu the n is column 21 and input ends at 22.
    // nil and "n ull" fail at their first wrong character, 22. NULL fails at 21 because no value
    // starts with N. A quoted "null" is a string, not the literal.
    EXPECT_EQ(reading::shown(j::from_text<Nest>(c.text), extra), c.outcome);
  }
}

TEST(Record, ListsOfRecords) {
  // A Pair may be an object naming only on, or the array [false,"x"], and both forms may mix
  // within one list.
  expect_same_from_every_source(R"({"pairs":[{"on":true},[false,"x"]],"extra":null})",
                                Nest{{Pair{true, std::nullopt}, Pair{false, "x"}}, std::nullopt});
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"pairs":[{"on":true},5]})", "invalid type: integer `5`, expected struct Pair at line 1 column 23"},
      {R"({"pairs":[{"on":true},]})", "trailing comma at line 1 column 23"},
      {R"({"pairs":[{"on":true} {"on":true}]})", "expected `,` or `]` at line 1 column 23"},
      {R"({"pairs":null})", "invalid type: null, expected a sequence at line 1 column 13"},
  };
  // Counting from the brace, column 23 is the character just after {"on":true}, where the bad
  // element or separator sits. For "pairs":null, column 13 is the last letter of null.
  for (const auto& c : cases) {
    auto r = j::from_text<Nest>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // A long list has no bound of its own.
  Nest many;
  // Twenty thousand elements, each a one-level object, go through all three sources without
  // hitting a length or depth limit.
  many.pairs.resize(20000, Pair{true, "l"});
  expect_same_from_every_source(j::to_text(many), many);
}

TEST(Record, ValueChecksFailTheRead) {
  expect_same_from_every_source(R"({"poll_minutes":1440})", Bounded{1440});
  auto t = j::from_text<Bounded>(R"({"poll_minutes":0})");
  ASSERT_FALSE(t.has_value());
  // In {"poll_minutes":0} the closing brace is column 18, so the check runs once the whole record
  // has been read.
  EXPECT_EQ(t.error().display(), "poll_minutes must be between 1 and 1440 at line 1 column 18");
  // A Value read has no text position, so the same message stands alone.
  auto v = j::from_value<Bounded>(*j::from_text<j::Value>(R"({"poll_minutes":0})"));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().display(), "poll_minutes must be between 1 and 1440");
}

TEST(Record, OneHundredTwentyEightBitIntegers) {
  // The two values are 2^100 + 7 and -(2^90), both beyond 64 bits; the expected digits are exactly
  // these values.
  Wide w{(static_cast<j::uint128>(1) << 100) + 7, -(static_cast<j::int128>(1) << 90)};
  const std::string text = j::to_text(w);
  EXPECT_EQ(text, R"({"start_nanos":1267650600228229401496703205383,"offset":-1237940039285380274899124224})");
  auto back = j::from_text<Wide>(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, w);
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"start_nanos":-1,"offset":0})", "number out of range at line 1 column 17"},
      {R"({"start_nanos":"1","offset":0})", "invalid number at line 1 column 15"},
      {R"({"start_nanos":1.5,"offset":0})", "expected `,` or `}` at line 1 column 17"},
      {R"({"start_nanos":340282366920938463463374607431768211456,"offset":0})",
       "number out of range at line 1 column 54"},
      {R"({"start_nanos":0,"offset":170141183460469231731687303715884105728})",
       "number out of range at line 1 column 65"},
  };
  // -1 is refused as unsigned at its last digit, column 17. In 1.5 the reader stops at the dot,
  // column 17, so a fraction is not part of the integer and a separator is then expected there.
  // The two long literals are 2^128 and 2^127, each one past the largest value of its type.
  for (const auto& c : cases) {
    auto r = j::from_text<Wide>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.message);
  }
}

// Puts depth brackets on each side of leaf; for example, nested(2) is [[1]].
std::string nested(int depth, std::string_view leaf = "1") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(leaf) +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(Record, NestingLimit) {
  // The record's own brace is the first of 127 levels.
  auto ok = j::from_text<Holder>("{\"any\":" + nested(126) + "}");
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  auto deep = j::from_text<Holder>("{\"any\":" + nested(127) + "}");
  ASSERT_FALSE(deep.has_value());
  // One more bracket makes 128 levels. The 127th bracket sits at column 7 + 127 = 134, where the
  // limit is hit.
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 134");
  // A bare Value likewise accepts 127 levels and refuses 128, and Content keeps the same limit.
  EXPECT_TRUE(j::from_text<j::Value>(nested(127)).has_value());
  EXPECT_EQ(j::from_text<j::Value>(nested(128)).error().message, "recursion limit exceeded");
  EXPECT_EQ(j::from_text<j::Content>(nested(128)).error().message, "recursion limit exceeded");
}

TEST(Record, UndeclaredValuesAreSkippedAtAnyDepth) {
  // A million levels, far past the nesting limit, are accepted when the value belongs to an
  // undeclared key and is only skipped.
  const std::string deep_array = nested(1'000'000);
  auto a = j::from_text<Pair>("{\"junk\":" + deep_array + ",\"on\":true}");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_TRUE(a->on);
  std::string deep_object;
  for (int i = 0; i < 1'000'000; ++i) deep_object += "{\"k\":";
  deep_object += "null" + std::string(1'000'000, '}');
  auto o = j::from_text<Pair>("{\"junk\":" + deep_object + ",\"on\":false}");
  ASSERT_TRUE(o.has_value()) << o.error().display();
  // A skipped value must still be well formed.
  auto bad = j::from_text<Pair>(R"({"junk":[1,{"a" 2}],"on":true})");
  ASSERT_FALSE(bad.has_value());
  // In {"junk":[1,{"a" 2}] the 2 is column 17, where a colon was expected.
  EXPECT_EQ(bad.error().display(), "expected `:` at line 1 column 17");
  // Deep text that is no record at all fails without a crash.
  EXPECT_FALSE(j::from_text<j::Value>(deep_array).has_value());
}

TEST(Record, WrittenToValueThenTextKeepsDeclarationOrder) {
  Summary s{"g", false, std::nullopt, std::nullopt, 1};
  // Going through to_value keeps the declared member order and the same field modes as writing
  // directly.
  EXPECT_EQ(j::to_text(j::to_value(s)), R"({"game_id":"g","error":null,"retries":1})");
}

}  // namespace

namespace {

struct Ratio {
  float scale = 0;
  friend bool operator==(const Ratio&, const Ratio&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Ratio>) { return j::record<Ratio>("Ratio", j::field("scale", &Ratio::scale)); }

TEST(Record, ThirtyTwoBitFloatsBeyondTheirRangeReadAsInfinityAndOthersReadBackExactly) {
  const struct {
    const char* text;
    float expected;
  } cases[] = {
      {R"({"scale":1e39})", std::numeric_limits<float>::infinity()},
      {R"({"scale":-1e39})", -std::numeric_limits<float>::infinity()},
      {R"({"scale":1e308})", std::numeric_limits<float>::infinity()},
      // Between the largest float and the halfway point to 2^128 rounds down.
      {R"({"scale":3.4028235e38})", std::numeric_limits<float>::max()},
      {R"({"scale":3.40282356e38})", std::numeric_limits<float>::max()},
      {R"({"scale":3.4028236e38})", std::numeric_limits<float>::infinity()},
  };
  // 1e39 and 1e308 are beyond float range but within double range, and they read as infinity
  // rather than failing. 3.4028235e38 is the shortest text for the largest float.
  for (const auto& c : cases) {
    auto read = j::from_text<Ratio>(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().display();
    EXPECT_EQ(read->scale, c.expected) << c.text;
  }
  // Its shortest digits would land on a neighbour once widened to a double.
  const Ratio tricky{7.038531e-26f};
  // The written text has one more digit than the literal, and it reads back to the same float from
  // every source.
  EXPECT_EQ(j::to_text(tricky), R"({"scale":7.0385307e-26})");
  expect_same_from_every_source(j::to_text(tricky), tricky);
}
// clang-format on

TEST(Record, SkippedValuesAreCheckedForSyntaxOnly) {
  auto r = j::from_text<Pair>(R"({"x":1e400,"y":"\ud800","z":[-0.5e-999],"on":true})");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"x":01,"on":true})", "invalid number at line 1 column 7"},
      {R"({"x":"\q","on":true})", "invalid escape at line 1 column 8"},
      {R"({"x":"\u12x4","on":true})", "invalid escape at line 1 column 11"},
      {"{\"x\":\"a\x01\",\"on\":true}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
  };
  // Each failure lands on the offending character: the second digit of 01 at column 7, q at 8, x
  // at 11, and the raw 0x01 byte at 8.
  for (const auto& c : cases) {
    auto bad = j::from_text<Pair>(c.text);
    ASSERT_FALSE(bad.has_value()) << c.text;
    EXPECT_EQ(bad.error().display(), c.message);
  }
}

}  // namespace

namespace {

// Records the engine makes itself (list elements, whole texts) are read in
// place from their initial values; a failed read into the caller's own
// record leaves it as it was.
TEST(Record, FailedReadsLeaveTheCallersRecordAndElementsStartFromTheirDefaults) {
  // read_text fills an existing record. kept starts with non-initial values so that any partial
  // write would show.
  j::TextReader reader(R"({"id":"x","mode":"m","oops":1})");
  probe::Strict kept{"keep", 9, "mine"};
  auto st = j::read_text(reader, kept);
  ASSERT_FALSE(st.has_value());
  // The key "oops" closes with its quote at column 27. The message lists the declared fields in
  // declaration order.
  EXPECT_EQ(st.error().display(), "unknown field `oops`, expected one of `id`, `retries`, `mode` at line 1 column 27");
  // id and mode came before oops in the text, yet kept holds none of them.
  EXPECT_EQ(kept, (probe::Strict{"keep", 9, "mine"}));

  auto list = j::from_text<std::vector<probe::Strict>>(R"([{"id":"a","mode":"m"},{"id":"b","retries":5,"mode":"n"}])");
  ASSERT_TRUE(list.has_value()) << list.error().display();
  // The first element omits retries and gets 3, its initial value, not one carried over from
  // another element.
  EXPECT_EQ(*list, (std::vector<probe::Strict>{{"a", 3, "m"}, {"b", 5, "n"}}));
  auto one = j::from_text<probe::Strict>(R"({"id":"c","mode":"o"})");
  ASSERT_TRUE(one.has_value()) << one.error().display();
  EXPECT_EQ(*one, (probe::Strict{"c", 3, "o"}));
}

}  // namespace

namespace {

// Maps come back sorted whatever order their keys arrived in, a repeated
// key keeps its later value, and a failing value fails the whole map.
TEST(Record, MapsSortKeysAndKeepTheLaterOfARepeatedKey) {
  using Limits = std::map<std::string, std::uint32_t>;
  const struct {
    const char* text;
    Limits want;
  } cases[] = {
      {R"({"a":1,"b":2,"c":3})", {{"a", 1}, {"b", 2}, {"c", 3}}},
      {R"({"c":3,"a":1,"b":2})", {{"a", 1}, {"b", 2}, {"c", 3}}},
      {R"({"a":1,"b":2,"a":3})", {{"a", 3}, {"b", 2}}},
      {R"({"a":1,"a":2})", {{"a", 2}}},
      {R"({"b":1,"a":2,"b":3})", {{"a", 2}, {"b", 3}}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    auto got = j::from_text<Limits>(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Both orders fail at column 14, the closing quote of "x", so a bad value fails the map wherever
  // it sits.
  for (const char* text : {R"({"a":1,"b":"x"})", R"({"b":1,"a":"x"})"}) {
    auto got = j::from_text<Limits>(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().display(), "invalid type: string \"x\", expected u32 at line 1 column 14") << text;
  }
}

}  // namespace

namespace {

// Reading out of a value the caller gives up gives what reading a copy
// gives, failures included, and takes the value's strings instead of
// copying them.
TEST(Record, ReadingOutOfAGivenUpValueTakesItsStrings) {
  const std::string long_text(40, 'x');  // too long to be kept inline
  Probe p;
  p.text = long_text;
  p.note = long_text + "-note";
  p.items = {long_text + "-item", "short"};
  p.limits = {{"a", 1}};
  const j::Value original = j::to_value(p);

  j::Value given = original;
  // The buffer pointer is taken before the move. Finding it again in taken->text shows the string
  // was moved into the record, not copied.
  const char* text_buffer = given.find("text")->if_string()->data();
  auto copied = j::from_value<Probe>(original);
  auto taken = j::from_value<Probe>(std::move(given));
  ASSERT_TRUE(copied.has_value()) << copied.error().display();
  ASSERT_TRUE(taken.has_value()) << taken.error().display();
  EXPECT_EQ(*copied, p);
  EXPECT_EQ(*taken, p);
  EXPECT_EQ(taken->text.data(), text_buffer);

  using Bag = std::map<std::string, j::Value>;
  // The same check for a string nested inside an array element of a map of Values.
  j::Value bag(j::Object{});
  bag.if_object()->append("inner", j::Value(j::Array{j::Value(long_text)}));
  const char* inner_buffer = (*bag.find("inner")->if_array())[0].if_string()->data();
  auto bag_taken = j::from_value<Bag>(std::move(bag));
  ASSERT_TRUE(bag_taken.has_value());
  EXPECT_EQ((*bag_taken->at("inner").if_array())[0].if_string()->data(), inner_buffer);

  j::Value wrong = original;
  // items becomes a number, so both reads fail, and the moved read must report exactly what the
  // copied read does.
  wrong.if_object()->insert_or_assign("items", j::Value(std::uint64_t{5}));
  auto refused_copy = j::from_value<Probe>(wrong);
  auto refused_taken = j::from_value<Probe>(std::move(wrong));
  ASSERT_FALSE(refused_copy.has_value());
  ASSERT_FALSE(refused_taken.has_value());
  EXPECT_EQ(refused_taken.error().display(), refused_copy.error().display());
}

}  // namespace
