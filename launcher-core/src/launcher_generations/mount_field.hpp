#pragma once
#include <string>
#include <string_view>

namespace launcher_core::launcher_generations {

// One field of a Linux mount table as the kernel meant it: a blank, a tab,
// a line feed or a backslash inside a path is written as a backslash and
// three octal digits. At each backslash up to three characters are taken;
// read as an unsigned 8-bit number in base 8 (an optional leading "+",
// then only 0-7, at most 255) they become the character of that code point
// (128 to 255 as the two-byte UTF-8 form of U+0080 to U+00FF); otherwise
// the backslash and the taken characters stay as they were. "a\040b" is
// "a b"; "a\777b" and "a\9" are unchanged.
[[nodiscard]] std::string mount_field_unescape(std::string_view field);

}  // namespace launcher_core::launcher_generations
