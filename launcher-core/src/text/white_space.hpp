#pragma once
#include <string_view>

// White space as Unicode's White_Space property has it, for the texts that
// people type (options, credentials, shorthand notations) and that are
// trimmed or tested for blankness before use.
namespace launcher_core::text {

[[nodiscard]] bool is_white_space(char32_t c);

// `text` without White_Space characters at either end. Bytes that are not
// well-formed UTF-8 are not white space and stop the trimming.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// True when nothing is left of `text` after trimming.
[[nodiscard]] bool is_blank(std::string_view text);

}  // namespace launcher_core::text
