#pragma once
#include <string_view>

#include "cap_dir/cap_dir.hpp"

// Removing beneath a held directory. Nothing here follows a link: a link is
// removed as the link, and a tree's links are removed without being
// entered.
namespace launcher_core::cap_dir {

// Removes the file, link or special entry at `relative` (its parent must
// exist as a plain directory); the layer's outcome, not-found included.
[[nodiscard]] IoResult<void> cap_remove_file_rel(const CapDir& dir, std::string_view relative);

// Removes the child `name`, whatever it is (a directory with everything in
// it); a missing child is success. Single-name rule: "child name must be a
// single name: {}".
[[nodiscard]] IoResult<void> cap_remove_child(const CapDir& dir, std::string_view name);

// Removes the empty child directory `name` (single-name rule as above).
[[nodiscard]] IoResult<void> cap_remove_empty_child_dir(const CapDir& dir, std::string_view name);

// Removes whatever is at `relative`, a whole tree for a directory; missing:
// the not-found error.
[[nodiscard]] IoResult<void> cap_remove_tree_rel(const CapDir& dir, std::string_view relative);

}  // namespace launcher_core::cap_dir
