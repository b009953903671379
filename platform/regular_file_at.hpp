#pragma once
#include <string>

namespace platform {

// True when `path`, links followed, names an existing regular file; false
// when it names nothing or something else (a directory, a dangling link).
// For executables a user's search path names, which may well be links.
[[nodiscard]] bool is_regular_file_at(const std::string& path);

}  // namespace platform
