#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace launcher_core::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_non_white_space(std::string_view text) {
  while (!text.empty()) {
    auto sequence = decode_utf8(text);
    if (!sequence || !is_white_space(sequence->code_point)) return true;
    text.remove_prefix(sequence->length);
  }
  return false;
}

}  // namespace launcher_core::text
