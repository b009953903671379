/*
 * Tests artifact_rel_path_parse, which splits a relative artifact path into names and refuses any
 * path that could leave its root. Every case is shown as one string: the name list formatted by
 * fmt on success, or the failure's shown text. Success and failure are therefore compared the same
 * way, in one table.
 */
#include "cap_dir/artifact_path.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/io_outcome.hpp"

namespace {

using launcher_core::cap_dir::artifact_rel_path_parse;

// Renders a parse result as text, giving the formatted name list on success and the failure's kind
// and message otherwise.
std::string parsed(std::string_view text) {
  auto names = artifact_rel_path_parse(text);
  if (!names) return tamctl_test::shown_failure(names.error(), "\x01");
  return fmt::format("{}", *names);
}

// Windows path rules on every platform: the documents that carry these
// paths are shared with Windows, where "\" separates and "C:" is a drive.
TEST(ArtifactPath, SplitsByWindowsRulesAndRefusesWhatLeavesTheRoot) {
  // Empty names and lone dots between separators drop out, but a leading dot, a lone dot or any ..
  // is refused as escaping the root. A drive needs exactly one letter and a colon, so 1:a and ab:c
  // stay plain names. C: and C:a, with no separator after the drive, escape, while C:\a, UNC and
  // device forms are absolute. Two invalid bytes in a name come back as two replacement
  // characters.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"lib/modules", R"(["lib", "modules"])"},
      {"bin\\java.exe", R"(["bin", "java.exe"])"},
      {"a/./b", R"(["a", "b"])"},
      {"a//b/", R"(["a", "b"])"},
      {"a\\\\b\\", R"(["a", "b"])"},
      {"a/.", R"(["a"])"},
      {"x", R"(["x"])"},
      {"1:a", R"(["1:a"])"},    // a digit is no drive letter
      {"ab:c", R"(["ab:c"])"},  // nor are two letters
      {"...", R"(["..."])"},
      {"a/\xff\xfe/b", "[\"a\", \"\xEF\xBF\xBD\xEF\xBF\xBD\", \"b\"]"},
      {"", "invalid_input: empty artifact path"},
      {"./a", "invalid_input: artifact path escapes its root: ./a"},
      {".", "invalid_input: artifact path escapes its root: ."},
      {"../a", "invalid_input: artifact path escapes its root: ../a"},
      {"a/../b", "invalid_input: artifact path escapes its root: a/../b"},
      {"a/..", "invalid_input: artifact path escapes its root: a/.."},
      {"\\a", "invalid_input: artifact path escapes its root: \\a"},
      {"/a", "invalid_input: artifact path escapes its root: /a"},
      {"//", "invalid_input: artifact path escapes its root: //"},
      {"\\\\server", "invalid_input: artifact path escapes its root: \\\\server"},
      {"C:a", "invalid_input: artifact path escapes its root: C:a"},
      {"C:", "invalid_input: artifact path escapes its root: C:"},
      {"C:\\a", "invalid_input: absolute artifact path rejected: C:\\a"},
      {"c:/a", "invalid_input: absolute artifact path rejected: c:/a"},
      {"\\\\server\\share\\a", "invalid_input: absolute artifact path rejected: \\\\server\\share\\a"},
      {"//server/share", "invalid_input: absolute artifact path rejected: //server/share"},
      {"\\\\?\\C:\\a", "invalid_input: absolute artifact path rejected: \\\\?\\C:\\a"},
      {"\\\\?\\x", "invalid_input: absolute artifact path rejected: \\\\?\\x"},
      {"\\\\.\\COM1", "invalid_input: absolute artifact path rejected: \\\\.\\COM1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

}  // namespace
