#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace platform {

// The one durable record write: after it succeeds, `name` in `dir` holds
// exactly `bytes` and survives a crash; after a crash at any point, `name`
// holds either its old content or the new one, never a mix, and no other
// file has taken its place.
//
// It has two halves, which a caller with several files to replace (the
// settings store: a backup, then the primary) may run apart:
//  1. write_durable_temp: the bytes go to a temporary file beside the
//     target, "<name>.tmp.<uuid>", created exclusively (never through a
//     link) with `mode`, set by the creating call so the file is never
//     readable more widely than the record; written, synced and closed.
//  2. publish_durable_temp: the temporary file is renamed over the target
//     and the directory synced.
// On any failure before the rename the temporary file is removed and the
// first error is reported; a failed fsync is an error, never retried.

// The steps, in the order they run.
enum class DurableStep { create, write, sync, rename, dir_sync };

// Asked before each step; answering false stops the write right there:
// nothing of that step is done, the temporary file is removed (when the
// rename has not happened yet) and the write fails with an error whose
// `stopped()` is true. Lets a caller put its own test seams between steps.
using DurableStepGate = std::function<bool(DurableStep)>;

// Half 1; returns the temporary file's name.
[[nodiscard]] IoResult<std::string> write_durable_temp(Directory& dir, std::string_view name, std::string_view bytes,
                                                       FileMode mode = kPrivateFileMode,
                                                       const DurableStepGate& gate = {});

// Half 1 under a temporary name the caller chose, for records whose
// temporary names are fixed by their own format; it must be a single
// component that does not exist yet (the creation is exclusive).
[[nodiscard]] IoResult<void> write_durable_temp_as(Directory& dir, std::string_view temp, std::string_view bytes,
                                                   FileMode mode = kPrivateFileMode, const DurableStepGate& gate = {});

// Half 2: renames `temp` (from write_durable_temp in the same `dir`) over
// `name`, then syncs `dir`. A failed rename removes `temp`.
[[nodiscard]] IoResult<void> publish_durable_temp(Directory& dir, std::string_view temp, std::string_view name,
                                                  const DurableStepGate& gate = {});

// A record moved to another name, as durably as the durable write
// publishes one: `from` in `from_dir` moves to `to` in `to_dir` (the same
// directory or another of the same layer; `Directory::move_to` decides
// about an entry at `to`), then `to_dir` is synced, then `from_dir` when it
// is another directory. Once it returns, a crash finds the entry at its new
// name; a crash between the two syncs may leave it at both names, never at
// none. A failed sync is reported although the move happened.
[[nodiscard]] IoResult<void> move_durably(Directory& from_dir, std::string_view from, Directory& to_dir,
                                          std::string_view to, Overwrite overwrite);

// Both halves.
[[nodiscard]] IoResult<void> durable_write(Directory& dir, std::string_view name, std::string_view bytes,
                                           FileMode mode = kPrivateFileMode);

// The temporary name used for `name`: "<name>.tmp.<uuid>".
[[nodiscard]] std::string durable_temp_name(std::string_view name);

// True for names that durable_write's temporary files carry for `name`.
[[nodiscard]] bool is_durable_temp_name(std::string_view candidate, std::string_view name);

}  // namespace platform
