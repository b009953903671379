/*
 * Validates and decodes UTF-8 one sequence at a time: decode_utf8 reads the sequence at the front,
 * and find_utf8_fault walks the bytes with it to locate the first fault. The validity test, the
 * sequence-length query and the lossy copy are built on that walk or that decoder, and append_utf8
 * goes the other way, encoding one code point.
 */
#include "text/utf8.hpp"

#include <cstdint>

namespace launcher_core::text {

std::expected<Utf8Sequence, Utf8Fault> decode_utf8(std::string_view bytes) {
  // bytes[0] is read unchecked, relying on the non-empty precondition; utf8_sequence_length tests
  // for empty input before calling.
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead < 0x80) return Utf8Sequence{lead, 1};
  std::size_t width = 0;
  char32_t cp = 0;
  // The allowed range of the second byte depends on the lead byte; this is
  // what rules out overlong forms, surrogates and code points past U+10FFFF
  // at the first byte that shows them.
  std::uint8_t low = 0x80, high = 0xBF;
  // Leads 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and become an invalid fault of length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::unexpected(Utf8Fault{Utf8Fault::Kind::invalid, 0, 1});
  }
  for (std::size_t k = 1; k < width; ++k) {
    // A three-byte lead, one fitting continuation and then the end gives incomplete with length 2.
    if (k >= bytes.size()) return std::unexpected(Utf8Fault{Utf8Fault::Kind::incomplete, 0, k});
    const auto b = static_cast<std::uint8_t>(bytes[k]);
    const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    // Length k counts the lead and the continuations that fit, not the bad byte, so utf8_lossy
    // examines the bad byte again as a start of its own.
    if (!fits) return std::unexpected(Utf8Fault{Utf8Fault::Kind::invalid, 0, k});
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return Utf8Sequence{cp, width};
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    auto sequence = decode_utf8(bytes.substr(i));
    if (!sequence) {
      Utf8Fault fault = sequence.error();
      // The decoder reports index 0 within its slice; the position in the whole input is set here.
      fault.index = i;
      return fault;
    }
    i += sequence->length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !find_utf8_fault(bytes); }

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  auto sequence = decode_utf8(bytes);
  return sequence ? sequence->length : 0;
}

std::string utf8_lossy(std::string_view bytes) {
  auto fault = find_utf8_fault(bytes);
  if (!fault) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 2);
  while (fault) {
    // For "a", 0xFF, "b" the fault is at 1 with length 1, so "a" and the U+FFFD bytes are appended
    // and the search resumes on "b".
    text.append(bytes.substr(0, fault->index)).append("\xEF\xBF\xBD");
    bytes.remove_prefix(fault->index + fault->length);
    fault = find_utf8_fault(bytes);
  }
  text.append(bytes);
  return text;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace launcher_core::text
