#pragma once
#include <string>
#include <string_view>

namespace launcher_core::protocol {

// Appends `text` as the debug form quotes it: in double quotes, `"` and `\`
// escaped with a backslash, tab, carriage return, line feed and NUL as
// `\t`, `\r`, `\n`, `\0`, and every other control or non-printing
// character (format characters, separators other than the space, private
// use, noncharacters) as `\u{hex}` in lowercase. A byte that is not part
// of well-formed UTF-8 shows as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace launcher_core::protocol
