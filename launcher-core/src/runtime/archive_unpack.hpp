#pragma once
#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"
#include "runtime/runtime_descriptor_records.hpp"
#include "runtime/runtime_member_limits.hpp"
#include "runtime/runtime_operation.hpp"

// Runtime archive unpacking and staging admission. Runtime reconcile
// downloads an archive into a fresh, private staging directory as
// "archive.bin" (size and SHA-256 already checked) and calls, in this
// order, each only after the one before succeeded:
//   1. `unpack_runtime_archive`: "archive.bin" becomes a file tree beside it;
//   2. `strip_runtime_top_dir`: "archive.bin" is removed, and the contents
//      of a single top-level directory are lifted one level;
//   3. `hash_staged_runtime`: the staged inventory, or a refusal of any
//      entry that is neither a regular file nor a directory.
// Every step goes through the staging `CapDir`: nothing outside it is
// touched, no link is created or followed, and no member lands outside it.
// None of them cleans up after a failure: the reconcile removes the whole
// staging directory then.
namespace launcher_core::runtime {

inline constexpr std::string_view kStagedArchiveName = "archive.bin";

struct UnpackOptions {
  RuntimeArchiveLimits limits;
  // Unpacked files get this mode at creation and nothing from the archive
  // (no permissions, times or owners): owner-only, and executable, because
  // the java launcher and its helpers must run from the placed tree.
  platform::FileMode member_mode = 0700;
  // Members are flushed by up to this many threads while the next ones are
  // written, with at most `flushes_waiting` written members waiting for a
  // thread; nothing is reported unpacked before every flush succeeded.
  unsigned flush_threads = 4;
  std::size_t flushes_waiting = 64;
};

// Unpacks "archive.bin" by its magic through the unpacking's arms
// (unpack/unpack_road.hpp): gzip (1F 8B) is read, every member of it as
// `gzip -d` reads them, as a tar stream, and nothing but zeros may follow
// the tar stream's end; a ZIP (50 4B 03 04) is read into memory whole (at
// most `max_zip_archive` bytes) and its entries taken in central-directory
// order. Only directories and regular files are made; every other kind of
// member is refused, and every name must pass the runtime file name rule
// after backslashes became "/". Each file is created new (a second member
// at one path collides), copied (never more than its declared size plus
// one byte is read, and never more than its declared size written),
// compared with its declared size, and flushed (the flushes overlap the
// writing of the next members; the unpacking returns only after all of
// them ended, and a failed one fails it). The cancel flag is read once per
// member. Failures are `Io` with the texts of the runtime's road
// (runtime_unpack_road.hpp, archive_unpack.cpp), `InvalidArgument` for an
// unknown magic and the member limits, and `Cancelled`.
[[nodiscard]] std::expected<void, protocol::CoreError> unpack_runtime_archive(const cap_dir::CapDir& staging,
                                                                              const RuntimeOperation& operation,
                                                                              const UnpackOptions& options = {});

// Removes "archive.bin" ("staged archive removal failed: {}"; already
// gone is fine) before anything moves, so that no member named like it can
// replace the archive or be taken for it later. Then, when exactly one
// entry is left and it is a directory, lifts each of its children to the
// staging directory and removes it: exactly one level. Failures (`Io`):
// "staging list failed: {}", "staging entry admission failed: {}",
// "top dir open failed: {}", "top dir list failed: {}", "top dir strip
// failed: {}" (the renames done so far stay), "top dir removal failed: {}".
[[nodiscard]] std::expected<void, protocol::CoreError> strip_runtime_top_dir(const cap_dir::CapDir& staging);

// Walks the staged tree and hashes every regular file: the inventory
// sorted by name (bytes compared). Any entry that is neither a regular
// single-link file nor a directory is refused before anything is hashed:
// `VerificationMismatch` {operation_id, "runtime-archive", "regular runtime
// files", "non-regular entries: {paths in walk order, joined by ", "}"}.
// Other failures (`Io`): "staged tree scan failed: {}", "staged member hash
// failed: {}". Runs after `strip_runtime_top_dir`, which removed the
// archive: whatever is staged now is the runtime.
[[nodiscard]] std::expected<std::vector<RuntimeFile>, protocol::CoreError> hash_staged_runtime(
    const cap_dir::CapDir& staging, std::string_view operation_id);

}  // namespace launcher_core::runtime
