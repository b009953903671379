/*
 * Checks Value and Content, the two trees read from text. Value merges repeated keys, while
 * Content keeps every pair. Numbers are classified by kind, and find keeps working on objects
 * large enough to be indexed. Objects filled by parsing, by copying and by insert_or_assign must
 * agree on size, member order and which member find returns.
 */
#include <gtest/gtest.h>

#include "json/json.hpp"

namespace {

namespace j = launcher_core::json;

TEST(Value, RepeatedKeyKeepsFirstPlaceAndLaterValue) {
  auto v = j::from_text<j::Value>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  // b keeps its first place ahead of a but takes the later value, 3.
  EXPECT_EQ(j::to_text(*v), R"({"b":3,"a":2})");
}

TEST(Value, ContentKeepsEveryPairInOrder) {
  auto c = j::from_text<j::Content>(R"({"b":1,"a":2,"b":[{"x":1,"x":2}]})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(j::to_text(c->tree()), R"({"b":1,"a":2,"b":[{"x":1,"x":2}]})");
}

TEST(Value, NumbersAreClassifiedAsTheReaderSeesThem) {
  const struct {
    const char* text;
    j::Number::Kind kind;
  } cases[] = {
      {"0", j::Number::Kind::u64},
      {"18446744073709551615", j::Number::Kind::u64},
      {"18446744073709551616", j::Number::Kind::f64},
      {"-1", j::Number::Kind::i64},
      {"-9223372036854775808", j::Number::Kind::i64},
      {"-9223372036854775809", j::Number::Kind::f64},
      {"-0", j::Number::Kind::f64},
      {"1.0", j::Number::Kind::f64},
      {"1e2", j::Number::Kind::f64},
  };
  // A number is u64 or i64 only while it fits. 2^64 and -(2^63)-1 become f64, as do -0 and any
  // text with a fraction or exponent.
  for (const auto& c : cases) {
    auto v = j::from_text<j::Value>(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->if_number()->kind, c.kind) << c.text;
  }
}

TEST(Value, LargeObjectsStayKeyedAfterIndexing) {
  std::string text = "{";
  for (int i = 0; i < 200; ++i)
    text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // k7 repeats at the end with 700, so the size stays 200 and k7 keeps member slot 7.
  text += ",\"k7\":700}";
  auto v = j::from_text<j::Value>(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->if_object()->size(), 200u);
  EXPECT_EQ(v->find("k7")->if_number()->u, 700u);
  EXPECT_EQ(v->find("k199")->if_number()->u, 199u);
  EXPECT_EQ(v->find("k200"), nullptr);
  EXPECT_EQ(v->if_object()->members()[7].key, "k7");
}

// Past the size at which an object is indexed, and across the index's
// growth, every way of filling one finds the first member of a key: held
// content keeps the repeats, a value takes the later value in the first
// place; copies find the same members.
TEST(Value, LargeObjectsFindTheFirstMemberOfARepeatedKey) {
  const std::string long_prefix(20, 'p');  // keys too long to be kept inline
  // Odd indices get the 20-character prefix, so short and long keys alternate.
  auto key = [&](int i) { return (i % 2 ? long_prefix : std::string("k")) + std::to_string(i); };
  std::string text = "{";
  for (int i = 0; i < 300; ++i) text += (i ? ",\"" : "\"") + key(i) + "\":" + std::to_string(i);
  // Four keys repeat with 1000 added to their index, at the start, middle and end of the member
  // order.
  for (int i : {0, 17, 64, 299}) text += ",\"" + key(i) + "\":" + std::to_string(1000 + i);
  text += "}";

  auto value = j::from_text<j::Value>(text);
  ASSERT_TRUE(value.has_value());
  auto content = j::from_text<j::Content>(text);
  ASSERT_TRUE(content.has_value());
  j::Object built;
  for (int i = 0; i < 300; ++i) built.insert_or_assign(key(i), j::Value(std::uint64_t(i)));
  for (int i : {0, 17, 64, 299}) built.insert_or_assign(key(i), j::Value(std::uint64_t(1000 + i)));

  const j::Object copy = *value->if_object();
  const struct {
    const char* name;
    const j::Object& object;
    std::size_t size;
    std::uint64_t repeated_offset;  // what a repeated key's value gains
  } cases[] = {
      {"value", *value->if_object(), 300, 1000},
      {"copy", copy, 300, 1000},
      {"built", built, 300, 1000},
      {"content", *content->tree().if_object(), 304, 0},
  };
  // Content keeps all 304 pairs and find returns the first of a repeated key, whose value has no
  // offset. The other objects hold 300 pairs with the later value.
  for (const auto& c : cases) {
    EXPECT_EQ(c.object.size(), c.size) << c.name;
    for (int i = 0; i < 300; ++i) {
      const bool repeated = i == 0 || i == 17 || i == 64 || i == 299;
      const j::Value* found = c.object.find(key(i));
      ASSERT_NE(found, nullptr) << c.name << " " << i;
      EXPECT_EQ(found->if_number()->u, std::uint64_t(i) + (repeated ? c.repeated_offset : 0)) << c.name << " " << i;
      EXPECT_EQ(c.object.members()[static_cast<std::size_t>(i)].key, key(i)) << c.name;
    }
    EXPECT_EQ(c.object.find("k300"), nullptr) << c.name;
    // long_prefix alone begins every odd key yet equals none, so it must not be found.
    EXPECT_EQ(c.object.find(long_prefix), nullptr) << c.name;
  }
}

}  // namespace
