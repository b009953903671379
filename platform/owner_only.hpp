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
// others may read or write (EACCES), naming `op` and `path`. For files that
// hold secrets (the discovery token).
[[nodiscard]] IoResult<void> require_private(const EntryInfo& info, std::string_view op, std::string_view path);

// Refuses a file or directory that belongs to another user (EPERM, "owned
// by user 65534, not by user 1000") or that group or others may write
// (EACCES, "mode 0666 lets group or others write"), naming `op` and `path`.
// For our own state that is no secret but must be the user's own: settings
// someone else could have written are not trusted.
[[nodiscard]] IoResult<void> require_own(const EntryInfo& info, std::string_view op, std::string_view path);

}  // namespace platform
