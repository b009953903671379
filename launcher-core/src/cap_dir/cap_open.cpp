/*
 * Opens and creates directories and files beneath a held directory, one name at a time. Each step
 * classifies a name with cap_entry_kind, then opens it with cap_open_dir_nofollow or
 * cap_open_stat, so a component swapped between the two is met by the open's own refusal. Created
 * directories go through make_child_dir, which syncs the parent unless NewDirs::synced_with_tree
 * leaves that to a later tree sync. cap_descend_parent is the shared walk to the parent of a last
 * name, used by the file openers here and by the move and remove helpers.
 */
#include "cap_dir/cap_open.hpp"

#include "cap_dir/artifact_path.hpp"
#include "cap_dir/cap_errors.hpp"
#include "platform/directory_tree.hpp"

namespace launcher_core::cap_dir {
namespace {

// Creates the child directory and syncs its parent: the new entry lives in
// the parent, and what is placed beneath it later is worth nothing if a
// crash takes the directory itself away.
IoResult<void> make_child_dir(const CapDir& dir, std::string_view name, NewDirs new_dirs = NewDirs::synced) {
  // An existing entry fails here with the layer's error; open_or_create_child treats
  // already-exists as a lost race.
  if (auto made = dir.handle().make_dir(name, platform::kPrivateDirMode); !made) return made;
  // With the sync skipped, the caller must run cap_sync_tree over the tree holding this directory
  // before relying on it.
  if (new_dirs == NewDirs::synced_with_tree) return {};
  return dir.handle().sync();
}

IoResult<CapDir> open_or_create_child(const CapDir& dir, std::string_view name, NewDirs new_dirs = NewDirs::synced) {
  auto kind = cap_entry_kind(dir, name);
  if (!kind) {
    if (!kind.error().not_found()) return std::unexpected(kind.error());
    // Another thread (a parallel download into the same folder) may create
    // it first; what is there is then opened with the same checks.
    if (auto made = make_child_dir(dir, name, new_dirs);
        !made && made.error().kind() != platform::IoKind::already_exists) {
      return std::unexpected(made.error());
    }
    // The open after creating still refuses a link, so a link raced into the name is not followed.
    return cap_open_dir_nofollow(dir, name, DirAccess::writable);
  }
  if (*kind != EntryKind::Dir) return std::unexpected(refusing_non_directory_at(dir.child_path(name)));
  return cap_open_dir_nofollow(dir, name, DirAccess::writable);
}

}  // namespace

IoResult<CapDir> cap_open_child_dir(const CapDir& dir, std::string_view name) {
  if (!is_single_name(name)) return std::unexpected(child_dir_must_be_single_name(name));
  auto kind = cap_entry_kind(dir, name);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != EntryKind::Dir) return std::unexpected(refusing_non_directory_at(dir.child_path(name)));
  return cap_open_dir_nofollow(dir, name, DirAccess::writable);
}

IoResult<CapDir> cap_open_or_create_dir(const CapDir& dir, std::string_view name) {
  return open_or_create_child(dir, name);
}

IoResult<CapDir> cap_open_operation_dir(const CapDir& dir, std::string_view name) {
  if (!is_single_name(name)) return std::unexpected(operation_dir_must_be_single_name(name));
  // Not-found is success, since nothing was there to remove; any other failure stops before
  // anything is created.
  if (auto removed = platform::remove_tree(dir.handle(), name); !removed && !removed.error().not_found()) {
    return std::unexpected(removed.error());
  }
  // Made after the removal, with its parent synced, so the directory opened starts empty.
  if (auto made = make_child_dir(dir, name); !made) return std::unexpected(made.error());
  return cap_open_dir_nofollow(dir, name, DirAccess::writable);
}

IoResult<CapDir> cap_open_dir_rel(const CapDir& dir, std::string_view relative, NewDirs new_dirs) {
  auto names = artifact_rel_path_parse(relative);
  if (!names) return std::unexpected(names.error());
  // Each step replaces current, and the loop stops at the first failure, which is returned as it
  // is; directories created so far stay in place.
  auto current = open_or_create_child(dir, names->front(), new_dirs);
  for (std::size_t i = 1; current && i < names->size(); ++i) {
    current = open_or_create_child(*current, (*names)[i], new_dirs);
  }
  return current;
}

IoResult<Descent> cap_descend_parent(const CapDir& dir, std::string_view relative) {
  auto names = artifact_rel_path_parse(relative);
  if (!names) return std::unexpected(names.error());
  // A duplicate, so moving each opened child into current never touches the caller's handle.
  auto current = dir.duplicate();
  if (!current) return std::unexpected(current.error());
  // Stops one short of the last name: for "a/b/c" it opens a, then b, and returns b with "c"; for
  // "c" alone it returns the duplicate of dir with "c".
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    const std::string& name = (*names)[i];
    auto kind = cap_entry_kind(*current, name);
    // Only a missing name reads as a missing directory: a failure to look
    // (an I/O error, a refused permission) passes through as what it is, so
    // no caller takes a failing disk for an absent record.
    if (!kind && !kind.error().not_found()) return std::unexpected(kind.error());
    // A missing name and an existing non-directory both give no_regular_directory_at, of kind
    // not-found.
    if (!kind || *kind != EntryKind::Dir) return std::unexpected(no_regular_directory_at(current->child_path(name)));
    auto next = cap_open_dir_nofollow(*current, name, DirAccess::writable);
    if (!next) return std::unexpected(next.error());
    current = std::move(next);
  }
  return Descent{std::move(*current), std::move(names->back())};
}

IoResult<std::unique_ptr<platform::OpenFile>> cap_open_regular_file(const CapDir& dir, std::string_view relative,
                                                                    platform::FileAccess access) {
  auto at = cap_descend_parent(dir, relative);
  if (!at) return std::unexpected(at.error());
  auto kind = cap_entry_kind(at->parent, at->name);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != EntryKind::File) {
    return std::unexpected(refusing_non_regular_file(*kind, at->parent.child_path(at->name)));
  }
  // The name was classified before the open; this checks the opened handle itself, so a kind other
  // than regular seen through the handle is refused.
  auto opened = cap_open_stat(at->parent, at->name, access);
  if (!opened) return std::unexpected(opened.error());
  if (opened->info.kind != platform::EntryKind::regular) {
    return std::unexpected(refusing_reparse_point_directory_or_hardlink());
  }
  return std::move(opened->file);
}

IoResult<std::unique_ptr<platform::WritableFile>> cap_create_new_file(const CapDir& dir, std::string_view relative,
                                                                      platform::FileMode mode) {
  auto names = artifact_rel_path_parse(relative);
  if (!names) return std::unexpected(names.error());
  auto current = dir.duplicate();
  if (!current) return std::unexpected(current.error());
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    const std::string& name = (*names)[i];
    auto kind = cap_entry_kind(*current, name);
    if (!kind) {
      if (!kind.error().not_found()) return std::unexpected(kind.error());
      // A missing component is made and its parent synced, then opened below like one that already
      // existed.
      if (auto made = make_child_dir(*current, name); !made) return std::unexpected(made.error());
    } else if (*kind == EntryKind::File) {
      return std::unexpected(path_component_is_a_file(current->child_path(name)));
    } else if (*kind != EntryKind::Dir) {
      return std::unexpected(refusing_to_descend_through(current->child_path(name)));
    }
    auto next = cap_open_dir_nofollow(*current, name, DirAccess::writable);
    if (!next) return std::unexpected(next.error());
    current = std::move(next);
  }
  const std::string& last = names->back();
  auto kind = cap_entry_kind(*current, last);
  // Any successful lookup means something is there; only not-found lets the create go ahead.
  if (kind) return std::unexpected(staging_collision_at(current->child_path(last)));
  if (!kind.error().not_found()) return std::unexpected(kind.error());
  // A failure here leaves the parent directories made above in place.
  return current->handle().create_file(last, mode);
}

}  // namespace launcher_core::cap_dir
