#pragma once
#include <cstdint>
#include <string_view>

#include "cap_dir/cap_dir.hpp"

namespace launcher_core::cap_dir {

// Moves the regular single-link file at `source` beneath `source_dir` to
// `destination` beneath `destination_dir` (both parents must exist as plain
// directories: "no regular directory at {}"). The source must be such a
// file ("refusing to move non-regular file {kind} at {}"). An existing
// regular file at the destination is replaced only with `Overwrite::yes`;
// anything else there is never replaced: "refusing to move onto
// non-replaceable destination at {}", kind already-exists without
// permission to replace and invalid-input with it. The source is opened and
// checked ("refusing to move a reparse point, directory, or hardlink"),
// moved, proven to be the file now at the destination, and flushed
// (`AfterMove::nothing` leaves out the flush, for a file whose bytes were
// flushed through the handle that wrote them: a rename does not touch
// them). The new directory entry is durable once the destination directory
// is synced (`cap_sync_tree` for a staged tree).
enum class AfterMove : std::uint8_t { flush, nothing };
[[nodiscard]] IoResult<void> cap_move_file(const CapDir& source_dir, std::string_view source,
                                           const CapDir& destination_dir, std::string_view destination,
                                           platform::Overwrite overwrite, AfterMove after = AfterMove::flush);

// Renames `from` to `to`, both relative paths beneath `dir` whose parents
// must exist as plain directories. Whatever is at `from` moves as it is (a
// link as the link); a file or link at `to` is replaced.
[[nodiscard]] IoResult<void> cap_rename_rel(const CapDir& dir, std::string_view from, std::string_view to);

}  // namespace launcher_core::cap_dir
