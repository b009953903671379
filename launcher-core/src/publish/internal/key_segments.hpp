#pragma once
#include <string_view>
#include <vector>

// The pieces of an object key: its "/"-separated segments and the ".sig"
// ending of a sidecar.
namespace launcher_core::publish::internal {

inline constexpr std::string_view kSidecarSuffix = ".sig";

inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every segment, empty ones included.
inline std::vector<std::string_view> split_at_slashes(std::string_view text) {
  std::vector<std::string_view> segments;
  for (std::size_t from = 0;;) {
    const std::size_t slash = text.find('/', from);
    if (slash == std::string_view::npos) {
      segments.push_back(text.substr(from));
      return segments;
    }
    segments.push_back(text.substr(from, slash - from));
    from = slash + 1;
  }
}

}  // namespace launcher_core::publish::internal
