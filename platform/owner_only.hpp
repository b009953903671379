#pragma once
#include <cstdint>
#include <string_view>

#include "platform/file_system.hpp"

namespace platform {

// Owner-only access. A file or directory that only its user may use gets
// its mode when it is created (kPrivateFileMode 0600, kPrivateDirMode 0700
// through Directory::create_file, make_dir and create_directories); it is
// never loosened or tightened afterwards, and a directory we did not create
// is never chmod-ed. Readers of such files check what they found.

// The effective user id of this process.
[[nodiscard]] std::uint32_t current_user_id();

// Refuses a file that belongs to another user (EPERM) or that group or
// others may read or write (EACCES), naming `op` and `path`.
[[nodiscard]] IoResult<void> require_private(const EntryInfo& info, std::string_view op,
                                             std::string_view path);

}  // namespace platform
