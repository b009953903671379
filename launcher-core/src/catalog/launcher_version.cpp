/*
 * Holds the launcher version grammar and a numeric comparison of a version's dotted prefix.
 * parse_dotted_version cuts the text at the first '-' or '+', splits it on dots and reads each
 * piece as a u64. compare_dotted_versions pads the shorter list with zeros, and the two older_than
 * helpers differ only when a side is unparsable.
 */
#include "catalog/launcher_version.hpp"

#include <algorithm>
#include <charconv>

namespace launcher_core::catalog {

namespace {

bool launcher_version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

std::optional<std::uint64_t> version_piece(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    // With non-digits refused here, from_chars fails only on overflow, as with
    // "18446744073709551616".
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

CatalogStatus validate_launcher_version(std::string_view version) {
  if (version.empty() || version.size() > 64) {
    return refuse(CatalogError::Malformed{"launcher version must be 1..64 characters"});
  }
  for (char c : version) {
    if (!launcher_version_char(c)) {
      return refuse(CatalogError::Malformed{"launcher version uses characters outside [A-Za-z0-9._+-]"});
    }
  }
  return {};
}

std::optional<std::vector<std::uint64_t>> parse_dotted_version(std::string_view version) {
  // With no '-' or '+', npos keeps the whole text; a leading '-' leaves an empty prefix and no
  // result.
  const std::string_view numeric = version.substr(0, version.find_first_of("-+"));
  if (numeric.empty()) return std::nullopt;
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = numeric.find('.', start);
    // "1." or "1..2" gives an empty piece, so the whole parse fails.
    auto piece = version_piece(numeric.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!piece) return std::nullopt;
    out.push_back(*piece);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::optional<std::strong_ordering> compare_dotted_versions(std::string_view a, std::string_view b) {
  const auto left = parse_dotted_version(a);
  const auto right = parse_dotted_version(b);
  if (!left || !right) return std::nullopt;
  const std::size_t length = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t x = i < left->size() ? (*left)[i] : 0;
    const std::uint64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

bool version_older_than(std::string_view a, std::string_view b) {
  const auto order = compare_dotted_versions(a, b);
  // An unparsable side counts as older, so ("beta", "1.0") gives true; version_known_older_than
  // gives false for the same pair.
  return !order || *order < 0;
}

bool version_known_older_than(std::string_view a, std::string_view b) {
  const auto order = compare_dotted_versions(a, b);
  return order && *order < 0;
}

}  // namespace launcher_core::catalog
