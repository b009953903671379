#pragma once
#include <string>

#include "platform/io_error.hpp"

namespace platform {

// `path` with every link resolved and every name as the file system stores
// it (realpath). For identity checks only: the result is compared, never
// opened in place of a handle.
[[nodiscard]] IoResult<std::string> canonical_path(const std::string& path);

}  // namespace platform
