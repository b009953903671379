/*
 * Tests an id byte by byte against ASCII ranges, so bytes above 0x7f fail every range and no
 * locale matters.
 */
#include "text/safe_id.hpp"

#include <algorithm>

namespace launcher_core::text {

bool is_safe_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first byte is checked on its own because '_' and '-' may not lead.
  if (!lower_or_digit(id.front())) return false;
  return std::all_of(id.begin() + 1, id.end(), [&](char c) { return lower_or_digit(c) || c == '_' || c == '-'; });
}

}  // namespace launcher_core::text
