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

// `text` itself when it is well-formed UTF-8; otherwise a copy in which
// every byte that is not part of a well-formed sequence is U+FFFD, as the
// debug form shows it. Error texts are UTF-8 by contract, but a path on
// this platform need not be, and one raw byte would make the whole error
// line unreadable JSON.
std::string_view well_formed_utf8(std::string_view text, std::string& storage);

}  // namespace launcher_core::protocol
