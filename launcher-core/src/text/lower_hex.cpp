/*
 * Converts bytes to lowercase hex text and back; decoding demands exactly 2 * n characters and
 * accepts only 0-9 and a-f, so uppercase input is refused.
 */
#include "text/lower_hex.hpp"

namespace launcher_core::text {

namespace {

// The value of one lowercase hex digit, or -1 for any other byte, 'A' to 'F' included.
int lower_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first, so 0xA7 gives 'a' then '7'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, NotLowerHex> decode_lower_hex(std::string_view text, std::size_t n) {
  // The length is checked before anything is allocated; with n = 0 only empty text passes.
  if (text.size() != 2 * n) return std::unexpected(NotLowerHex{});
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int high = lower_nibble(text[2 * i]);
    const int low = lower_nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(NotLowerHex{});
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

}  // namespace launcher_core::text
