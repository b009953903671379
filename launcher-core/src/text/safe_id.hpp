#pragma once
#include <string_view>

// Safe identifiers: the only game, channel, news, profile or operation ids
// that may reach a path, a file name or a log line.
namespace launcher_core::text {

// 1 to 64 bytes; the first a lowercase ASCII letter or digit, the others
// lowercase ASCII letters, digits, '_' or '-'. Nothing else passes: no dot,
// no slash, no upper case, no byte above 0x7f.
[[nodiscard]] bool is_safe_id(std::string_view id);

}  // namespace launcher_core::text
