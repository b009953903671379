#include "text/debug_quote.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "text/utf8.hpp"

namespace launcher_core::text {

namespace {

struct Range {
  std::uint32_t first, last;
};

// Code points shown escaped although they are no C0/C1 control: the
// format characters, the separators other than the ASCII space, private
// use and the noncharacters of the Basic Multilingual Plane. Unassigned
// code points are not tracked and show as they are.
constexpr Range kNotPrinted[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},    {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x00A0, 0x00A0},    {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},    {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool printed(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  for (const Range& r : kNotPrinted)
    if (cp >= r.first && cp <= r.last) return false;
  return true;
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    auto sequence = decode_utf8(text);
    if (!sequence) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    const std::uint32_t cp = sequence->code_point;
    const std::size_t len = sequence->length;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (printed(cp))
          out.append(text.substr(0, len));
        else
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", cp);
    }
    text.remove_prefix(len);
  }
  out += '"';
}

}  // namespace launcher_core::text
