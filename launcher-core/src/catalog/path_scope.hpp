#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The names that share one scope on disk (the artifacts of a platform, the
// diffs of an artifact, the files of a runtime) are compared as a
// case-insensitive file system would see them: folded to ASCII lowercase.
namespace launcher_core::catalog {

// `name` with A-Z lowered; every other byte kept.
[[nodiscard]] std::string fold_ascii_case(std::string_view name);

// Which entry is a directory holding another.
struct AncestorPair {
  std::size_t ancestor = 0;
  std::size_t descendant = 0;
  friend bool operator==(const AncestorPair&, const AncestorPair&) = default;
};

// The first pair, taking each name in order and comparing it with each
// later one, where one name followed by "/" begins the other. `folded`
// holds the names already folded. Quadratic: the document bound keeps the
// scopes small.
[[nodiscard]] std::optional<AncestorPair> first_ancestor_pair(std::span<const std::string> folded);

}  // namespace launcher_core::catalog
