// The shared shape of a closed error set: built from any case, asked which
// case it holds, compared by value; the cases keep their names inside the
// error's own.
#include "text/error_variant.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

struct SampleCases {
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Refused {
    std::string why;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  using Variant = std::variant<Missing, Refused>;
};

class SampleError : public launcher_core::text::ErrorVariant<SampleCases> {
 public:
  using ErrorVariant::ErrorVariant;
  friend bool operator==(const SampleError&, const SampleError&) = default;
};

static_assert(SampleError::kVariants == 2);
static_assert(std::is_convertible_v<SampleError::Refused, SampleError>);
static_assert(!std::is_convertible_v<std::string, SampleError>);

TEST(ErrorVariant, HoldsTheCaseItWasBuiltFrom) {
  const SampleError refused = SampleError::Refused{"no room"};
  EXPECT_TRUE(refused.is<SampleError::Refused>());
  EXPECT_FALSE(refused.is<SampleError::Missing>());
  ASSERT_NE(refused.get_if<SampleError::Refused>(), nullptr);
  EXPECT_EQ(refused.get_if<SampleError::Refused>()->why, "no room");
  EXPECT_EQ(refused.get_if<SampleError::Missing>(), nullptr);
  EXPECT_EQ(refused.variant().index(), 1u);
}

TEST(ErrorVariant, ComparesByCaseAndValue) {
  const struct {
    SampleError a, b;
    bool equal;
  } cases[] = {
      {SampleError::Missing{}, SampleError::Missing{}, true},
      {SampleError::Refused{"x"}, SampleError::Refused{"x"}, true},
      {SampleError::Refused{"x"}, SampleError::Refused{"y"}, false},
      {SampleError::Missing{}, SampleError::Refused{""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
}

TEST(ErrorVariant, ACopyIsTheSameError) {
  const SampleError original = SampleError::Refused{"kept"};
  const SampleError copy = original;  // the copy constructor, not the case constructor
  EXPECT_EQ(copy, original);
}

}  // namespace
