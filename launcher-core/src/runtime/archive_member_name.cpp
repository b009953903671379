/*
 * Turns raw archive member names into staging paths and decides whether they may be used. It turns
 * backslashes into slashes, applies the catalog's runtime file name rule, and checks that a raw
 * ZIP name cannot climb above the archive's top.
 */
#include "runtime/archive_member_name.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "catalog/runtime_descriptor.hpp"

namespace launcher_core::runtime {

std::string normalise_archive_member_name(std::string_view raw, MemberShape shape) {
  std::string name(raw);
  // This runs before any check, so "bin\java" and "bin/java" name the same member.
  std::replace(name.begin(), name.end(), '\\', '/');
  // Only one trailing slash is dropped: "lib//" becomes "lib/".
  if (shape == MemberShape::directory && name.ends_with('/')) name.pop_back();
  return name;
}

std::expected<void, protocol::CoreError> check_archive_member_name(std::string_view name) {
  // A member name follows the rule of the descriptor's inventory names.
  auto checked = catalog::validate_runtime_file_name(name);
  if (checked) return {};
  // An `UnsafeFilename` refusal supplies its own reason; any other catalog error falls back to its
  // message.
  const auto* unsafe = checked.error().get_if<catalog::CatalogError::UnsafeFilename>();
  const std::string reason = unsafe != nullptr ? unsafe->reason : checked.error().message();
  return std::unexpected(protocol::CoreError(protocol::CoreError::InvalidArgument{
      "resolve_runtime", fmt::format("archive member rejected: artifact name rejected: {}", reason)}));
}

bool zip_member_name_enclosed(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return false;
  // An empty name has no component that could climb, so it counts as enclosed here.
  if (raw.empty()) return true;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  // A leading separator is refused, and this also covers "\\server" and "\\?\" prefixes.
  if (separator(raw.front())) return false;
  const bool letter = (raw[0] >= 'a' && raw[0] <= 'z') || (raw[0] >= 'A' && raw[0] <= 'Z');
  // A letter followed by a colon is a drive prefix, such as "C:x".
  if (raw.size() >= 2 && letter && raw[1] == ':') return false;
  std::size_t depth = 0;
  std::size_t start = 0;
  // The loop runs while `start <= size`, so the component after the last separator is visited too.
  // Depth counts named components: for "a/../../b" it goes 1, then 0, and the second ".." at depth
  // 0 returns false.
  while (start <= raw.size()) {
    std::size_t end = start;
    while (end < raw.size() && !separator(raw[end])) ++end;
    const std::string_view component = raw.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace launcher_core::runtime
