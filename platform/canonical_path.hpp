#pragma once
#include <string>

#include "platform/io_error.hpp"

namespace platform {

// `path` with every link resolved and every name as the file system stores
// it (realpath). For identity checks, and for the binding of a root the
// operator named (an install root under a linked directory), which is then
// opened name by name without following links.
[[nodiscard]] IoResult<std::string> canonical_path(const std::string& path);

}  // namespace platform
