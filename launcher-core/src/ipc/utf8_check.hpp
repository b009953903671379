#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core::ipc {

// Checks that `bytes` are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns none when they are, else the
// decoder's text: "invalid utf-8 sequence of N bytes from index I" for a
// bad sequence, "incomplete utf-8 byte sequence from index I" for one cut
// off by the end of the input.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace launcher_core::ipc
