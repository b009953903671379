#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"

// The folders of a tree worked through folder by folder (the files of a
// walk, names sorted by their folder): each folder is opened, or made, once
// for the run of names that lie in it, rather than walked to from the top
// for every name.
namespace launcher_core::cap_dir {

// The folder part of a '/'-separated relative name ("" for a name at the
// top): the key by which names are sorted to be worked folder by folder.
[[nodiscard]] std::string_view folder_of(std::string_view relative);

// Where a relative name lies: the folder that holds it, and its last name
// there. The folder is the cursor's, valid until the cursor moves on.
struct FolderEntry {
  const CapDir* folder = nullptr;
  std::string_view name;
};

class FolderCursor {
 public:
  // How a folder that is missing is met: refused as `cap_descend_parent`
  // refuses it ("no regular directory at {}"), or made as `cap_open_dir_rel`
  // makes it, durable with a sync of the whole tree (NewDirs).
  enum class Missing : std::uint8_t { refused, made_with_tree };

  // `root` must outlive the cursor.
  FolderCursor(const CapDir& root, Missing missing) : root_(&root), missing_(missing) {}

  // The folder of `relative` (the root itself for a name at the top) and
  // its last name, each folder opened without following a link as the
  // calls named above open it. A name in another folder than the last one
  // opens that folder (the last one is closed).
  [[nodiscard]] IoResult<FolderEntry> at(std::string_view relative);

 private:
  const CapDir* root_;
  Missing missing_;
  std::string folder_;
  std::optional<CapDir> open_;
};

}  // namespace launcher_core::cap_dir
