/*
 * Measures one well-formed UTF-8 sequence by decoding it, and copies text with each byte outside
 * such sequences replaced by U+FFFD.
 */
#include "json/utf8.hpp"

#include <cstdint>

namespace launcher_core::json {

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t min;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80, cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800, cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000, cp = c & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // E.g. E0 80 80 decodes to 0, below min 0x800; ED A0 80 decodes to 0xD800, a surrogate. Both
  // give 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_well_formed(std::string& out, std::string_view s) {
  while (!s.empty()) {
    std::size_t len = utf8_sequence_length(s);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is replaced, so a cut sequence yields one U+FFFD per byte.
      len = 1;
    } else {
      out.append(s.substr(0, len));
    }
    s.remove_prefix(len);
  }
}

}  // namespace launcher_core::json
