#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"
#include "stored_files/install_fs.hpp"

namespace launcher_core::stored_files {

// The durable record write of the install pipeline, the runtime cache and
// the update checker's state: after it succeeds `target` holds exactly
// `bytes` and survives a crash; after a failure or a crash at any point it
// holds the old record or the new one whole, never a mix. In order:
//  1. the target's directory and its missing ancestors are created
//     ("record dir create failed");
//  2. a temporary sibling is named (temp_sibling_path);
//  3. the bytes are written to it, created exclusively ("record stage write
//     failed");
//  4. it is flushed ("record file sync failed");
//  5. it is renamed over the target ("record commit failed");
//  6. the target's directory is synced ("record directory sync failed").
// Each failure is `CoreError::Io` "<step>: <I/O error text>". A failure in
// steps 3 to 5 removes the temporary file (through the plain layer, not the
// table; its own failure ignored); after step 5 nothing is removed. A
// failed flush is an error, never retried and then trusted.
[[nodiscard]] std::expected<void, protocol::CoreError> write_record_atomic(const InstallFs& fs,
                                                                           const std::string& target,
                                                                           std::string_view bytes);

}  // namespace launcher_core::stored_files
