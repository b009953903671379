#pragma once
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// Writes `text` to `stream` and flushes it. On failure, the system's text
// for why, or an empty text when the stream failed without saying (a
// stream already in error).
[[nodiscard]] std::expected<void, std::string> write_and_flush(std::FILE* stream, std::string_view text);

}  // namespace platform
