/*
 * Splits slash-separated paths into comparable components and compares or joins them purely as
 * text. same_path and path_within both build on path_components, so they share its handling of
 * repeated slashes and ".".
 */
#include "launcher_generations/path_compare.hpp"

#include <algorithm>

namespace launcher_core::launcher_generations {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  const bool absolute = path.starts_with('/');
  if (absolute) components.emplace_back("/");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    // "./a/./b" gives ".", "a", "b", while "/./a" gives "/", "a".
    const bool kept = !component.empty() && (component != "." || (!absolute && start == 0));
    if (kept) components.push_back(component);
    start = end + 1;
  }
  return components;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += name;
  return joined;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool path_within(std::string_view path, std::string_view dir) {
  const auto inner = path_components(path);
  const auto outer = path_components(dir);
  // Whole components are compared, so "/a/bc" is not within "/a/b". A relative path is never
  // within an absolute one, because only the absolute one starts with "/".
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace launcher_core::launcher_generations
