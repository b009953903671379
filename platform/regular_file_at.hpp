#pragma once
#include <string>

#include "platform/file_system.hpp"

namespace platform {

// True when `path`, links followed, names an existing regular file; false
// when it names nothing or something else (a directory, a dangling link).
// For executables a user's search path names, which may well be links.
[[nodiscard]] bool is_regular_file_at(const std::string& path);

// What `path`, links followed, names now (device, inode, size, modification
// time...): the identity of an executable whose answers are kept while it
// stays the same file.
[[nodiscard]] IoResult<EntryInfo> entry_info_at(const std::string& path);

}  // namespace platform
