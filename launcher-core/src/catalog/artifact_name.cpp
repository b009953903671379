/*
 * Decides whether a manifest-supplied file name is a portable relative path.
 * validate_artifact_name first tests the whole name, then splits it on "/" and passes each segment
 * to segment_fault, which uses device_stem and is_reserved_device_name to catch device names
 * hidden behind an extension. The first failing test wins and becomes an UnsafeFilename carrying
 * the full name and one fixed reason text; a passing name yields an empty status.
 */
#include "catalog/artifact_name.hpp"

#include <array>
#include <string>

namespace launcher_core::catalog {

namespace {

constexpr std::size_t kMaxNameBytes = 512;
constexpr std::size_t kMaxSegmentBytes = 128;
// Three faults share this reason: an over-long segment, a byte outside [A-Za-z0-9._-] and a
// trailing dot, so the reason cannot tell them apart.
constexpr std::string_view kOutsideGrammar = "artifact name segment is outside the portable ASCII grammar";

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool portable_byte(char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; }

std::unexpected<CatalogError> unsafe(std::string_view name, std::string_view reason) {
  return refuse(CatalogError::UnsafeFilename{std::string(name), std::string(reason)});
}

// The reason one segment fails, or an empty view when it passes.
std::string_view segment_fault(std::string_view segment) {
  if (segment == "." || segment == "..") return "artifact name escapes its scope";
  if (segment.empty()) return "artifact name has an empty segment";
  // A colon would also fail the byte test below; testing it first gives the more specific reason.
  if (segment.find(':') != std::string_view::npos) return "artifact name contains a colon (ADS/drive)";
  if (segment.size() > kMaxSegmentBytes) return kOutsideGrammar;
  for (char c : segment) {
    if (!portable_byte(c)) return kOutsideGrammar;
  }
  // back() needs a non-empty segment, which the empty test above guarantees; "setup." fails here.
  if (segment.back() == '.') return kOutsideGrammar;
  // Only the stem is tested: "con.txt" gives stem "con", which uppercases to CON and is refused.
  if (is_reserved_device_name(device_stem(segment))) return "artifact name uses a device name";
  return {};
}

}  // namespace

std::string_view device_stem(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
  return stem;
}

bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  const std::string_view u = upper;
  if (!u.starts_with("COM") && !u.starts_with("LPT")) return false;
  // rest is what follows the three-letter prefix: "COM7" gives "7" and passes the digit test,
  // while "COM0" and "LPT10" give "0" and "10" and are not reserved.
  const std::string_view rest = u.substr(3);
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  // Superscript one, two and three in UTF-8.
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (std::string_view s : kSuperscripts) {
    if (rest == s) return true;
  }
  return false;
}

CatalogStatus validate_artifact_name(std::string_view name) {
  if (name.empty()) return unsafe(name, "empty artifact name");
  if (name.size() > kMaxNameBytes) return unsafe(name, "artifact name exceeds 512 bytes");
  if (name.find('\0') != std::string_view::npos) return unsafe(name, "artifact name contains NUL");
  if (name.find('\\') != std::string_view::npos) return unsafe(name, "artifact name contains backslash");
  if (name.front() == '/') return unsafe(name, "artifact name is absolute");
  // The colon test would also catch this, but testing it here lets "C:/x" report the drive prefix
  // rather than a colon in its first segment.
  if (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':') {
    return unsafe(name, "artifact name carries a drive prefix");
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    // With no further slash the count is npos, which means the rest of the name. "a/b" yields "a"
    // then "b"; "a//b" yields an empty middle segment and "a/" an empty last one, and both are
    // refused.
    const std::string_view segment = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (const std::string_view fault = segment_fault(segment); !fault.empty()) return unsafe(name, fault);
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

}  // namespace launcher_core::catalog
