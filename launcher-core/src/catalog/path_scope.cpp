/*
 * Folds ASCII letters to lower case and finds the first pair of folded paths in which one names a
 * directory holding the other, by testing a prefix followed by "/".
 */
#include "catalog/path_scope.hpp"

namespace launcher_core::catalog {

namespace {

// `name` followed by "/" begins `other`.
bool holds(std::string_view name, std::string_view other) {
  // The size test keeps the index in range and makes equal names false; "a" holds "a/b" but not
  // "ab/c".
  return other.size() > name.size() && other[name.size()] == '/' && other.starts_with(name);
}

}  // namespace

std::string fold_ascii_case(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Only A to Z are folded; every other byte, including non-ASCII, is copied unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<AncestorPair> first_ancestor_pair(std::span<const std::string> folded) {
  for (std::size_t i = 0; i < folded.size(); ++i) {
    for (std::size_t j = i + 1; j < folded.size(); ++j) {
      if (holds(folded[i], folded[j])) return AncestorPair{i, j};
      // Each pair is tried in both directions and reported as (ancestor, descendant). For ["a/b",
      // "a"], i=0 and j=1 fail the first test and pass the second, giving {1, 0}.
      if (holds(folded[j], folded[i])) return AncestorPair{j, i};
    }
  }
  return std::nullopt;
}

}  // namespace launcher_core::catalog
