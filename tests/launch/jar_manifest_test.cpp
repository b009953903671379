/*
 * Checks how Class-Path tokens are taken from JAR manifest text, which is first split into logical
 * lines and then scanned for the header.
 */
#include "launch/jar_manifest.hpp"

#include <gtest/gtest.h>

namespace launcher_core::launch {
namespace {

using Tokens = std::vector<std::string>;

Tokens tokens_of(std::string_view text) {
  auto lines = jar_manifest_lines(text);
  // A refusal becomes a one-token list, so both outcomes compare as tokens.
  return lines ? jar_class_path_tokens(*lines) : Tokens{"refused: " + lines.error()};
}

TEST(JarManifest, ClassPathAsTheJavaLauncherReadsIt) {
  const struct {
    const char* name;
    std::string text;
    Tokens expected;
  } cases[] = {
      {"plain", "Manifest-Version: 1.0\nClass-Path: a.jar  lib/b.jar\n", {"a.jar", "lib/b.jar"}},
      {"crlf and a stray cr", "Class-Path: a.jar\r\r\nMain-Class: X\r\n", {"a.jar"}},
      {"folded", "Class-Path: a.j\n ar lib/\n b.jar\n", {"a.jar", "lib/b.jar"}},
      {"any case, any section", "Main-Class: X\n\nCLASS-PATH: \t c.jar\n", {"c.jar"}},
      {"space before the colon", "Class-Path : a.jar\n", {}},
      {"tab is no continuation", "Class-Path: a.jar\n\tb.jar\n", {"a.jar"}},
      {"last line without a feed", "Class-Path: x.jar", {"x.jar"}},
      {"leading continuation", " Class-Path: a.jar\n", {"refused: continuation before any header"}},
      {"continuation of an empty line", "\n Class-Path: a.jar\n", {"a.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Continuations join with no separator, so a.j and ar make a.jar. Only a leading space
    // continues a line, and a space before the colon makes a different header name.
    EXPECT_EQ(tokens_of(c.text), c.expected);
  }
}

}  // namespace
}  // namespace launcher_core::launch
