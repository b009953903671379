#pragma once
#include <string>
#include <string_view>

namespace launcher_core::text {

// Appends `text` quoted for people to read: in double quotes, `"` and `\`
// escaped with a backslash, tab, carriage return, line feed and NUL as
// `\t`, `\r`, `\n`, `\0`, and every other control character (C0, DEL and
// C1) or non-printing character (format characters, separators other than
// the space, private use, noncharacters) as `\u{hex}` in lowercase. A byte
// that is not part of well-formed UTF-8 shows as U+FFFD. Both the debug
// form of an error and the found value of a reader message ("string
// \"...\"") quote text this way.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace launcher_core::text
