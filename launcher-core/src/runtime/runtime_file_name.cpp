/*
 * Checks runtime file names: whole-name tests first, then each "/"-separated segment in turn,
 * stopping at the first refusal. Case folding and letter tests are plain ASCII, so the bytes of
 * multibyte UTF-8 characters pass through unchanged.
 */
#include "runtime/runtime_file_name.hpp"

#include <array>

namespace launcher_core::runtime {
namespace {

constexpr std::size_t kMaxRuntimeFileName = 512;
constexpr std::size_t kMaxRuntimeFileSegment = 128;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Windows opens a device, not a file, for these stems in any directory.
bool is_reserved_device_stem(std::string_view stem) {
  // Compares an uppercased copy, so "nul" and "Com1" match as well.
  std::string upper;
  for (const char c : stem) upper.push_back(ascii_upper(c));
  for (const std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == name) return true;
  }
  // The numbered forms such as "COM1" are four bytes and the superscript forms are five, so a stem
  // shorter than four bytes is already decided.
  if (upper.size() < 4) return false;
  const std::string_view prefix = std::string_view(upper).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  const std::string_view rest = std::string_view(upper).substr(3);
  if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
  // Superscript one, two and three in UTF-8.
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

std::string_view stem_of(std::string_view segment) {
  // The stem ends at the first dot. For example, "nul .txt" gives "nul ", and trimming then gives
  // "nul", which is refused. "CON" without a dot is its own stem.
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  return stem;
}

std::expected<void, std::string_view> check_segment(std::string_view segment) {
  if (segment == "." || segment == "..") return std::unexpected("runtime file name escapes its scope");
  // An empty segment comes from "a//b" or a trailing "/".
  if (segment.empty()) return std::unexpected("runtime file name has an empty segment");
  if (segment.size() > kMaxRuntimeFileSegment) return std::unexpected("runtime file segment exceeds 128 bytes");
  if (segment.find(':') != std::string_view::npos) return std::unexpected("runtime file segment contains a colon");
  // Applies to the whole segment. A trailing dot or space inside the stem is handled by `stem_of`.
  if (segment.back() == '.' || segment.back() == ' ') {
    return std::unexpected("runtime file segment has a hostile trailing dot/space");
  }
  if (is_reserved_device_stem(stem_of(segment))) return std::unexpected("runtime file name uses a device name");
  return {};
}

}  // namespace

std::expected<void, std::string_view> validate_runtime_file_name(std::string_view name) {
  if (name.empty()) return std::unexpected("empty runtime file name");
  if (name.size() > kMaxRuntimeFileName) return std::unexpected("runtime file name exceeds 512 bytes");
  if (name.find('\0') != std::string_view::npos) return std::unexpected("runtime file name contains NUL");
  if (name.find('\\') != std::string_view::npos) return std::unexpected("runtime file name contains backslash");
  if (name.front() == '/') return std::unexpected("runtime file name is absolute");
  // Only a letter followed by a colon at the very start is a drive prefix. A colon anywhere else
  // is caught by the segment check.
  if (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':') {
    return std::unexpected("runtime file name carries a drive prefix");
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    // For the last segment `slash` is `npos`, and `substr` takes the rest of the name. For
    // example, "a/b/" ends with an empty segment and is refused.
    const std::string_view segment = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (auto checked = check_segment(segment); !checked) return checked;
    if (slash == std::string_view::npos) return {};
    // Moves past the slash, so the next segment starts right after it.
    start = slash + 1;
  }
}

}  // namespace launcher_core::runtime
