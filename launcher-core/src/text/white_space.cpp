/*
 * Trims Unicode white space from both ends of text by decoding whole UTF-8 sequences with the
 * shared decoder; blankness is an empty trim result.
 */
#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace launcher_core::text {

namespace {

// The length of the white-space character that starts `text`, or 0.
std::size_t leading_white_space(std::string_view text) {
  auto sequence = decode_utf8(text);
  if (!sequence || !is_white_space(sequence->code_point)) return 0;
  return sequence->length;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = leading_white_space(text);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Back to the lead byte of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = leading_white_space(text.substr(start));
    // The decoded sequence must end exactly at the text's end; otherwise the tail is malformed and
    // trimming stops.
    if (length == 0 || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace launcher_core::text
