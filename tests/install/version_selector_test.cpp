// The version of an install request as the roads read it: "latest", a
// release sequence, or a manifest digest; the empty text refused.
#include "install/version_selector.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace lc = launcher_core;

// Only lower-case "latest" means the newest release. Decimal text with an optional plus sign and
// leading zeros becomes a sequence number. A minus sign, a lone plus, a leading space, or a value
// past the uint64 maximum stays text. Empty text is the only error.
TEST(VersionSelector, TextsParseAsTheirCase) {
  const struct {
    std::string text;
    lc::install::RequestedVersion selector;
  } cases[] = {
      {"latest", lc::install::LatestVersion{}},
      {"Latest", std::string("Latest")},
      {"7", std::uint64_t{7}},
      {"+7", std::uint64_t{7}},
      {"0007", std::uint64_t{7}},
      {"-7", std::string("-7")},
      {"+", std::string("+")},
      {" 7", std::string(" 7")},
      {"18446744073709551616", std::string("18446744073709551616")},
  };
  for (const auto& c : cases) EXPECT_EQ(lc::install::parse_version_selector(c.text), c.selector) << c.text;
  auto empty = lc::install::parse_version_selector("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "invalid argument for 'install_update': version must not be empty");
}

// The release has digest "abc" and sequence 7. Latest always matches, a number compares with the
// sequence, and text compares case-sensitively with the digest. So text "7" does not match.
TEST(VersionSelector, AReleaseMatchesBySequenceOrByDigest) {
  const struct {
    lc::install::RequestedVersion selector;
    bool matches;
  } cases[] = {
      {lc::install::LatestVersion{}, true}, {std::uint64_t{7}, true},    {std::uint64_t{8}, false},
      {std::string("abc"), true},           {std::string("ABC"), false}, {std::string("7"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(lc::install::version_selector_matches(c.selector, "abc", 7), c.matches);
}

}  // namespace
