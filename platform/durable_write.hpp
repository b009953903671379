#pragma once
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace platform {

// The one durable record write: after it succeeds, `name` in `dir` holds
// exactly `bytes` and survives a crash; after a crash at any point, `name`
// holds either its old content or the new one, never a mix, and no other
// file has taken its place.
//
// The bytes go to a temporary file beside the target, "<name>.tmp.<uuid>",
// created exclusively (never through a link) with `mode`, which is set by
// the creating call so the file is never readable more widely than the
// record. On any failure before the rename the temporary file is removed and
// the first error is reported; a failed fsync is an error, never retried.
[[nodiscard]] IoResult<void> durable_write(Directory& dir, std::string_view name,
                                           std::string_view bytes,
                                           FileMode mode = kPrivateFileMode);

// The temporary name used for `name`: "<name>.tmp.<uuid>".
[[nodiscard]] std::string durable_temp_name(std::string_view name);

// True for names that durable_write's temporary files carry for `name`.
[[nodiscard]] bool is_durable_temp_name(std::string_view candidate, std::string_view name);

}  // namespace platform
