/*
 * Percent-decodes text and writes the bytes of an encode set as "%XY"; decoding accepts
 * hexadecimal digits of either case, encoding writes uppercase ones.
 */
#include "url/percent_encoding.hpp"

namespace launcher_core::url {

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_any(std::string_view chars, unsigned char c) {
  return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A "%" needs two bytes after it, and both must be hex digits; otherwise it is copied as is:
    // "%4" and "%zz" stay, "%41" becomes "A".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(static_cast<unsigned char>(text[i + 1]));
      const int low = hex_value(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

bool in_encode_set(EncodeSet set, unsigned char c) {
  // Bytes below 0x20 and from 0x7F up belong to every set, which takes in DEL and each byte of a
  // multi-byte UTF-8 character.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return in_any(" \"<>`", c);
    case EncodeSet::query:
      return in_any(" \"#<>", c);
    case EncodeSet::special_query:
      return in_any(" \"#<>'", c);
    case EncodeSet::path:
      return in_any(" \"#<>?`{}", c);
    case EncodeSet::userinfo:
      return in_any(" \"#<>?^`{}/:;=@[\\]|", c);
  }
  // Reached only for a value outside the enumerators, whose bytes are then all encoded.
  return true;
}

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(set, c)) {
      out.push_back('%');
      // The high and the low nibble each pick one digit: a space (0x20) becomes "%20", byte 0xC3
      // becomes "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace launcher_core::url
