#include <gtest/gtest.h>

#include "json/json.hpp"

namespace {

namespace j = launcher_core::json;

TEST(Value, RepeatedKeyKeepsFirstPlaceAndLaterValue) {
  auto v = j::from_text<j::Value>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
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
  text += ",\"k7\":700}";
  auto v = j::from_text<j::Value>(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->if_object()->size(), 200u);
  EXPECT_EQ(v->find("k7")->if_number()->u, 700u);
  EXPECT_EQ(v->find("k199")->if_number()->u, 199u);
  EXPECT_EQ(v->find("k200"), nullptr);
  EXPECT_EQ(v->if_object()->members()[7].key, "k7");
}

}  // namespace
