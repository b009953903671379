/*
 * Splits a relative name into its folder and last name, and keeps the folder of the previous call
 * open, so that consecutive names in one folder open it only once.
 */
#include "cap_dir/cap_folders.hpp"

#include "cap_dir/cap_open.hpp"

namespace launcher_core::cap_dir {

std::string_view folder_of(std::string_view relative) {
  // For "a/b/c.txt" the last slash gives "a/b"; "c.txt" has no slash and gives the empty folder.
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
}

IoResult<FolderEntry> FolderCursor::at(std::string_view relative) {
  const std::string_view folder = folder_of(relative);
  if (folder.empty()) return FolderEntry{root_, relative};
  if (!open_ || folder != folder_) {
    open_.reset();
    if (missing_ == Missing::made_with_tree) {
      auto made = cap_open_dir_rel(*root_, folder, NewDirs::synced_with_tree);
      if (!made) return std::unexpected(made.error());
      open_.emplace(std::move(*made));
    } else {
      auto reached = cap_descend_parent(*root_, relative);
      if (!reached) return std::unexpected(reached.error());
      open_.emplace(std::move(reached->parent));
    }
    folder_ = folder;
  }
  // The +1 skips the slash: "a/b/c.txt" leaves "c.txt" in the open folder "a/b".
  return FolderEntry{&*open_, relative.substr(folder.size() + 1)};
}

}  // namespace launcher_core::cap_dir
