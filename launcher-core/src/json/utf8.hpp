#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace launcher_core::json {

// Length of the well-formed UTF-8 sequence at the start of `s` (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s);

// Appends `s` with every byte that does not belong to a well-formed
// sequence replaced by U+FFFD. Text is held as bytes (a POSIX path may hold
// any), but JSON text must be UTF-8: this keeps every written line readable.
void append_well_formed(std::string& out, std::string_view s);

}  // namespace launcher_core::json
