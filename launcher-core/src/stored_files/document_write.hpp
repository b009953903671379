#pragma once
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "platform/clock.hpp"

namespace launcher_core::stored_files {

// Replaces the document at `relative` beneath `dir` with `bytes` so that a
// reader, and a crash, finds the old document or the new one whole:
//  1. the document's name is the text after the last "/" ("empty document
//     name" when there is none);
//  2. a temporary sibling "{name}.tmp.{pid}-{nanos}-{counter}" (the
//     nanoseconds of `clock`) is created
//     exclusively (missing parent directories created; "staging collision
//     at {}" if anything is there), written, flushed and closed;
//  3. it is moved over the document, replacing a regular file there and
//     refusing anything else (cap_move_file);
//  4. the directory holding the document is synced, so the replacement is
//     durable when this returns.
// When step 2 or 3 fails after the temporary file exists, it is removed
// (that removal's own failure ignored) and the first failure returned.
[[nodiscard]] platform::IoResult<void> write_document_under(const platform::Clock& clock, const cap_dir::CapDir& dir,
                                                            std::string_view relative, std::string_view bytes);

}  // namespace launcher_core::stored_files
