#pragma once
#include <string>

#include "platform/io_error.hpp"

// Paths resolved by the system, for the few places that must see where a
// path the program or its user named really leads: the parent of a cache
// root, and an executable found on a search path.
namespace platform {

// The absolute path of `path` with every link, "." and ".." resolved; the
// path must exist.
[[nodiscard]] IoResult<std::string> canonical_path(const std::string& path);

// True when `path`, links followed, names an existing regular file; false
// when it names nothing or something else (a directory, a dangling link).
[[nodiscard]] bool is_regular_file_at(const std::string& path);

}  // namespace platform
