#pragma once
#include <string>
#include <string_view>
#include <vector>

// Paths as text compared by whole components, byte for byte (letter case
// counts): repeated separators and "." components do not count, a leading
// "/" does. Nothing on disk is consulted; callers that must see through
// links compare canonical paths.
namespace launcher_core::launcher_generations {

// The components of `path`: "/" first when it is absolute, then every name
// between separators except empty ones and "." (a leading "." of a
// relative path stays, as it names where the path starts).
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

// `name` joined to `dir` with one separator; an empty `dir` is `name`.
[[nodiscard]] std::string join_path(std::string_view dir, std::string_view name);

// The same components in the same order.
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

// `path` is `dir` or lies below it.
[[nodiscard]] bool path_within(std::string_view path, std::string_view dir);

}  // namespace launcher_core::launcher_generations
