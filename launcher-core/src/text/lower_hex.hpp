#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes written as lowercase hexadecimal, two digits a byte, high nibble
// first: how digests, keys, signatures and proofs travel as text.
namespace launcher_core::text {

[[nodiscard]] std::string lower_hex(std::span<const std::uint8_t> bytes);

// The text is not exactly 2 * n characters of [0-9a-f] (uppercase refused).
struct NotLowerHex {
  friend bool operator==(const NotLowerHex&, const NotLowerHex&) = default;
};

// Decodes exactly `n` bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, NotLowerHex> decode_lower_hex(std::string_view text,
                                                                                     std::size_t n);

}  // namespace launcher_core::text
