#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core::ipc {

// Checks that a frame's `bytes` are well-formed UTF-8 (text/utf8.hpp).
// Returns none when they are, else the decoder's text for the first fault:
// "invalid utf-8 sequence of N bytes from index I" for a bad sequence,
// "incomplete utf-8 byte sequence from index I" for one cut off by the end
// of the input.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace launcher_core::ipc
