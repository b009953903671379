#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"
#include "stored_files/install_fs.hpp"

namespace launcher_core::stored_files {

// Moves every file staged beneath `staging` to the same relative path
// beneath `destination`, creating the directories on the way, with the
// install file system's move (`install_fs_move_within`, which never
// replaces an existing file). Used for new generations and for runtime
// entries. In order, as `CoreError::Io` "<step>: <I/O error text>":
//  1. the staged tree is walked ("stage scan failed");
//  2. a link, hard-linked file or special entry in it refuses the whole
//     placement before anything moves: "staging contains non-regular
//     entries: {}" with their relative paths joined by ", ";
//  3. each file, in walk order: `Cancelled` {operation_id} when `cancel` is
//     set (files moved so far stay moved); its directory opened or created
//     beneath the destination ("generation dir create failed"; for a file
//     at the top, a duplicate of the destination's handle: "generation dir
//     open failed"); the move ("generation place failed").
// Empty staged directories are not recreated. The moved entries, and the
// directories made for them, are durable once the destination tree is
// synced (`sync_stage_tree`). With
// `StagedFiles::flushed` (every staged file was flushed when it got its
// staged name, as an install stages them) the moves are not followed by
// flushes (`move_flushed_within`).
enum class StagedFiles : std::uint8_t { may_be_unflushed, flushed };
[[nodiscard]] std::expected<void, protocol::CoreError> place_generation(
    const InstallFs& fs, const cap_dir::CapDir& staging, const cap_dir::CapDir& destination,
    const std::atomic<bool>& cancel, std::string_view operation_id, StagedFiles staged = StagedFiles::may_be_unflushed);

// Proves that the tree beneath `dir` holds only regular single-link files
// and directories, and syncs each of its directories (cap_sync_tree);
// failure: `CoreError::Io` "stage dir sync failed: {}". Run on a staging
// directory once it is filled and on a placed generation.
[[nodiscard]] std::expected<void, protocol::CoreError> sync_stage_tree(const cap_dir::CapDir& dir);

}  // namespace launcher_core::stored_files
