/*
 * Moves one regular file between held directories, or renames any entry within one. cap_move_file
 * resolves both parents first and classifies source and destination by name. It then opens the
 * source to check the handle and renames. Finally it compares device and inode at the destination
 * with the opened handle, before the optional flush through that same handle.
 */
#include "cap_dir/cap_move.hpp"

#include "cap_dir/artifact_path.hpp"
#include "cap_dir/cap_errors.hpp"
#include "cap_dir/cap_open.hpp"

namespace launcher_core::cap_dir {
namespace {

// Whether the destination may be moved onto: free, or a regular file that
// may be replaced.
IoResult<void> check_destination(const Descent& to, platform::Overwrite overwrite) {
  // A missing destination is free; any other failure to look passes through as it is.
  auto kind = cap_entry_kind(to.parent, to.name);
  if (!kind) {
    if (kind.error().not_found()) return {};
    return std::unexpected(kind.error());
  }
  // Only a regular file may be replaced, and only with Overwrite::yes; a directory, link or
  // special entry is refused either way.
  if (*kind == EntryKind::File && overwrite == platform::Overwrite::yes) return {};
  return std::unexpected(refusing_non_replaceable_destination(to.parent.child_path(to.name), overwrite));
}

}  // namespace

IoResult<void> cap_move_file(const CapDir& source_dir, std::string_view source, const CapDir& destination_dir,
                             std::string_view destination, platform::Overwrite overwrite, AfterMove after) {
  auto from = cap_descend_parent(source_dir, source);
  if (!from) return std::unexpected(from.error());
  auto to = cap_descend_parent(destination_dir, destination);
  if (!to) return std::unexpected(to.error());
  auto kind = cap_entry_kind(from->parent, from->name);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != EntryKind::File) {
    return std::unexpected(refusing_to_move_non_regular_file(*kind, from->parent.child_path(from->name)));
  }
  if (auto free = check_destination(*to, overwrite); !free) return free;
  // This handle's device and inode are what the landed entry is compared against, and its file is
  // the one flushed at the end.
  auto opened = cap_open_stat(from->parent, from->name, platform::FileAccess::read);
  if (!opened) return std::unexpected(opened.error());
  if (opened->info.kind != platform::EntryKind::regular) {
    return std::unexpected(refusing_to_move_reparse_point_directory_or_hardlink());
  }
  if (auto moved = from->parent.handle().move_to(from->name, to->parent.handle(), to->name, overwrite); !moved) {
    return moved;
  }
  // A rename goes by name, not by handle: prove that what moved is the file
  // checked above, not something swapped in at the source meanwhile.
  auto landed = to->parent.handle().stat(to->name);
  if (!landed) return std::unexpected(landed.error());
  if (landed->device != opened->info.device || landed->inode != opened->info.inode) {
    return std::unexpected(refusing_to_move_reparse_point_directory_or_hardlink());
  }
  // The flush goes through the handle opened before the move, which still refers to the file now
  // at the destination.
  if (after == AfterMove::nothing) return {};
  return opened->file->sync();
}

IoResult<void> cap_rename_rel(const CapDir& dir, std::string_view from, std::string_view to) {
  // Both paths must be artifact paths before anything is looked at.
  if (auto parsed = artifact_rel_path_parse(from); !parsed) return std::unexpected(parsed.error());
  if (auto parsed = artifact_rel_path_parse(to); !parsed) return std::unexpected(parsed.error());
  auto source = cap_descend_parent(dir, from);
  if (!source) return std::unexpected(source.error());
  auto target = cap_descend_parent(dir, to);
  if (!target) return std::unexpected(target.error());
  // Unlike cap_move_file, neither end is classified here, so whatever is at the source moves as it
  // is.
  return source->parent.handle().move_to(source->name, target->parent.handle(), target->name, platform::Overwrite::yes);
}

}  // namespace launcher_core::cap_dir
