/*
 * Undoes the octal escapes of one mount-table field. Ordinary bytes pass through unchanged. Each
 * backslash takes up to three following characters, which either decode to one character appended
 * as UTF-8 or are copied back after the backslash.
 */
#include "launcher_generations/mount_field.hpp"

#include <algorithm>
#include <optional>

#include "text/utf8.hpp"

namespace launcher_core::launcher_generations {
namespace {

std::optional<char32_t> octal_byte(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<unsigned>(c - '0');
  }
  // Three octal digits can reach 511 ("777"), so anything above one byte is refused and left as
  // written.
  if (value > 255) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

std::string mount_field_unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size();) {
    if (field[i] != '\\') {
      out.push_back(field[i++]);
      continue;
    }
    // A backslash at the very end takes nothing, so it is copied alone.
    const std::string_view taken = field.substr(i + 1, std::min<std::size_t>(3, field.size() - i - 1));
    if (auto value = octal_byte(taken)) {
      text::append_utf8(out, *value);
    } else {
      out.push_back('\\');
      out.append(taken);
    }
    i += 1 + taken.size();
  }
  return out;
}

}  // namespace launcher_core::launcher_generations
