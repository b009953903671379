#pragma once
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace platform {

// The file a command name starts, as a shell would find it: a name holding
// '/' is taken as it is; any other is looked for in each directory of the
// colon-separated `search_path` in order (an empty entry is the current
// directory), and the first executable regular file wins. None when no
// directory holds one: an error that `not_found()`, with op "spawn" and
// the name as its object, as a failed start of the program would give.
[[nodiscard]] IoResult<std::string> find_program(std::string_view name, std::string_view search_path);

}  // namespace platform
