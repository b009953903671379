#pragma once
#include <expected>
#include <string>
#include <string_view>

// Base64 with the standard alphabet of RFC 4648, section 4, read strictly:
// the answers of outside programs carry binary values this way, and a text
// that could stand for two byte strings is refused rather than guessed at.
namespace launcher_core::text {

// The text is not canonical base64: a character outside the alphabet, a
// length that is not a multiple of four, padding other than one or two '='
// at the very end, or set bits left over after the last byte.
struct NotBase64 {
  friend bool operator==(const NotBase64&, const NotBase64&) = default;
};

[[nodiscard]] std::expected<std::string, NotBase64> decode_base64(std::string_view text);

}  // namespace launcher_core::text
