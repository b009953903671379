/*
 * Decodes strict base64. A 256-entry table built at compile time maps each alphabet character to
 * its 6-bit value and every other byte to a marker. The decoder checks length and padding, then
 * shifts six bits per character into an accumulator and emits a byte whenever eight or more are
 * held.
 */
#include "text/base64.hpp"

#include <array>
#include <cstdint>

namespace launcher_core::text {

namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> alphabet_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> kValues = alphabet_values();

}  // namespace

std::expected<std::string, NotBase64> decode_base64(std::string_view text) {
  // An empty text passes this check and decodes to an empty string.
  if (text.size() % 4 != 0) return std::unexpected(NotBase64{});
  std::size_t padding = 0;
  // For example, "QQ==" has padding 2 and digits "QQ": the first Q (16) holds 6 bits, the second
  // makes bits 1040 with 12 held, so one byte (1040 >> 4) & 0xFF = 65 is emitted, with 4 bits
  // left. An '=' anywhere else is not in the alphabet and is refused in the loop.
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  const std::string_view digits = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : digits) {
    const std::uint8_t value = kValues[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) return std::unexpected(NotBase64{});
    // Older bits shift off the top of the 32-bit word; at most 12 low bits are ever still needed.
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // What is left of the last group must be zero bits: a canonical encoder
  // never sets them, so another text for the same bytes is refused.
  if ((bits & ((1u << held) - 1)) != 0) return std::unexpected(NotBase64{});
  return out;
}

}  // namespace launcher_core::text
