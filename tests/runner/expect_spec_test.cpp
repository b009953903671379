// The --expect shorthand of dev.verify_manifest.
#include "runner/expect_spec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using launcher_core::protocol::CoreError;
using tamctl::runner::ExpectedTarget;
using tamctl::runner::parse_expect_spec;

// Defaults are `tamsel` and `live`. Blank text, even by Unicode white space, keeps both defaults.
// A text without `=` is a bare game, or `game/channel` split at the first slash, kept as written.
// With `=`, comma-separated `key=value` segments are trimmed and override the defaults.
TEST(ExpectSpec, ReadsEachForm) {
  const struct {
    std::string text;
    ExpectedTarget target;
  } cases[] = {
      {"", {"tamsel", "live"}},
      {" \t\xE3\x80\x80", {"tamsel", "live"}},  // blank by Unicode White_Space
      {"quon", {"quon", "live"}},
      {" quon ", {" quon ", "live"}},  // as written
      {"quon/beta/x", {"quon", "beta/x"}},
      {" quon / beta", {" quon ", " beta"}},
      {"channel=beta", {"tamsel", "beta"}},
      {" game = quon ,channel=beta", {"quon", "beta"}},
      {"game=a,game=b", {"b", "live"}},  // a later segment wins
      {"game=a/b", {"a/b", "live"}},     // "=" decides the form
      {"game=\xC2\xA0q\xC2\xA0", {"q", "live"}},
  };
  for (const auto& c : cases) {
    // Succeeds with the target, or fails with a `CoreError` whose debug text is printed.
    auto target = parse_expect_spec(c.text, "tamsel", "live");
    ASSERT_TRUE(target) << c.text << ": " << target.error().debug();
    EXPECT_EQ(*target, c.target) << c.text;
  }
}

// Parsing stops at the first bad segment, counted from 1: `game=a,` fails at 2 on its empty
// trailing segment.
TEST(ExpectSpec, RefusesTheFirstBadSegment) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"game=a,", "malformed --expect segment at position 2 (expected key=value)"},
      {",game=a", "malformed --expect segment at position 1 (expected key=value)"},
      {"game=a,Channel=b", "unknown --expect key at position 2 (expected game= and/or channel=)"},
      {"=a", "unknown --expect key at position 1 (expected game= and/or channel=)"},
      {"game=", "--expect value at position 1 is empty"},
      {"game=x,channel= \t", "--expect value at position 2 is empty"},
      {"quon/", "--expect game/channel form needs both sides"},
      {"\xE2\x80\x83/beta", "--expect game/channel form needs both sides"},
  };
  for (const auto& c : cases) {
    auto target = parse_expect_spec(c.text, "tamsel", "live");
    ASSERT_FALSE(target) << c.text;
    // Every refusal is an `InvalidArgument` naming `dev.verify_manifest`, the message carrying the
    // position.
    EXPECT_EQ(target.error(), CoreError(CoreError::InvalidArgument{"dev.verify_manifest", c.message})) << c.text;
  }
}

}  // namespace
