/*
 * Removes entries beneath a held directory by name. The relative forms walk to the parent with
 * cap_descend_parent and act on the last name; the child forms act on a single name in dir itself.
 */
#include "cap_dir/cap_remove.hpp"

#include "cap_dir/cap_errors.hpp"
#include "cap_dir/cap_open.hpp"
#include "platform/directory_tree.hpp"

namespace launcher_core::cap_dir {

IoResult<void> cap_remove_file_rel(const CapDir& dir, std::string_view relative) {
  auto at = cap_descend_parent(dir, relative);
  if (!at) return std::unexpected(at.error());
  return at->parent.handle().unlink(at->name);
}

IoResult<void> cap_remove_child(const CapDir& dir, std::string_view name) {
  if (!is_single_name(name)) return std::unexpected(child_name_must_be_single_name(name));
  auto kind = cap_entry_kind(dir, name);
  if (!kind) {
    // Already gone counts as removed, here and after a failed unlink below, so two removers racing
    // on one name both succeed.
    if (kind.error().not_found()) return {};
    return std::unexpected(kind.error());
  }
  // Only a directory goes to remove_tree; a file, link or special entry is unlinked as the entry
  // itself.
  if (*kind == EntryKind::Dir) return platform::remove_tree(dir.handle(), name);
  auto removed = dir.handle().unlink(name);
  if (!removed && removed.error().not_found()) return {};
  return removed;
}

IoResult<void> cap_remove_empty_child_dir(const CapDir& dir, std::string_view name) {
  if (!is_single_name(name)) return std::unexpected(child_name_must_be_single_name(name));
  return dir.handle().remove_dir(name);
}

IoResult<void> cap_remove_tree_rel(const CapDir& dir, std::string_view relative) {
  auto at = cap_descend_parent(dir, relative);
  if (!at) return std::unexpected(at.error());
  return platform::remove_tree(at->parent.handle(), at->name);
}

}  // namespace launcher_core::cap_dir
