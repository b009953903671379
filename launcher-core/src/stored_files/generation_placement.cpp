/*
 * Moves a staged tree of regular files into a destination tree one file at a time, after a walk
 * that refuses the whole placement if it finds anything other than regular files and directories.
 * It also provides the tree-wide sync that makes the moves and any made directories durable.
 * place_generation checks for cancellation before each file and keeps one cursor per side, so
 * consecutive files in a folder reuse its handle. The staged_files flag picks the flushed move or
 * the plain one.
 */
#include "stored_files/generation_placement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cap_dir/cap_folders.hpp"
#include "cap_dir/cap_walk.hpp"

namespace launcher_core::stored_files {
namespace {

std::unexpected<protocol::CoreError> placement_failed(std::string_view step, const platform::IoError& error) {
  return protocol::io_failure(fmt::format("{}: {}", step, error.message()));
}

}  // namespace

std::expected<void, protocol::CoreError> place_generation(const InstallFs& fs, const cap_dir::CapDir& staging,
                                                          const cap_dir::CapDir& destination,
                                                          const std::atomic<bool>& cancel,
                                                          std::string_view operation_id, StagedFiles staged_files) {
  // The walk finishes before any move, so the non-regular check below covers the whole tree.
  auto staged = cap_dir::cap_walk_tree(staging);
  if (!staged) return placement_failed("stage scan failed", staged.error());
  if (!staged->others.empty()) {
    return protocol::io_failure(
        fmt::format("staging contains non-regular entries: {}", fmt::join(staged->others, ", ")));
  }
  // The walk gives a folder's files one after the other: each folder, on
  // either side, is opened (or made) once for them all. Made folders are
  // durable with the destination's tree (sync_stage_tree).
  cap_dir::FolderCursor from(staging, cap_dir::FolderCursor::Missing::refused);
  cap_dir::FolderCursor to(destination, cap_dir::FolderCursor::Missing::made_with_tree);
  for (const std::string& relative : staged->files) {
    // The check runs before each file rather than once, so a cancel stops between moves; earlier
    // moves are not undone.
    if (cancel.load())
      return std::unexpected(protocol::CoreError(protocol::CoreError::Cancelled{std::string(operation_id)}));
    // The destination folder is resolved, and created if missing, before the source is looked up,
    // so a create failure is reported first.
    auto landing = to.at(relative);
    if (!landing) return placement_failed("generation dir create failed", landing.error());
    auto source = from.at(relative);
    if (!source) return placement_failed("generation place failed", source.error());
    // With flushed, move_flushed_within uses the table's no-flush move when the table has one, and
    // otherwise falls back to the plain move.
    auto moved = staged_files == StagedFiles::flushed
                     ? move_flushed_within(fs, *source->folder, source->name, *landing->folder, landing->name)
                     : fs.install_fs_move_within(*source->folder, source->name, *landing->folder, landing->name);
    if (!moved) {
      return placement_failed("generation place failed", moved.error());
    }
  }
  return {};
}

std::expected<void, protocol::CoreError> sync_stage_tree(const cap_dir::CapDir& dir) {
  if (auto synced = cap_dir::cap_sync_tree(dir); !synced)
    return placement_failed("stage dir sync failed", synced.error());
  return {};
}

}  // namespace launcher_core::stored_files
