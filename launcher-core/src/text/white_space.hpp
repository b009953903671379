#pragma once
#include <string_view>

// The Unicode White_Space property, and the test of text that is blank by
// it (what trimming white space would leave empty).
namespace launcher_core::text {

[[nodiscard]] bool is_white_space(char32_t c);

// True when `text` holds a character that is not white space; a byte that
// is not well-formed UTF-8 counts as such a character.
[[nodiscard]] bool has_non_white_space(std::string_view text);

}  // namespace launcher_core::text
