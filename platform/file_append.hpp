#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace platform {

// Appends `bytes` to the file `name` in the directory `dir_path`, creating it
// (0600) when missing; a link there is refused, never written through. The
// file is opened and closed by the call, so nothing stays open between
// appends and a file renamed away meanwhile is never written to again.
[[nodiscard]] IoResult<void> append_to_file(const std::string& dir_path, std::string_view name, std::string_view bytes);

// The modification time of the entry `name` in `dir_path` (a link's own).
[[nodiscard]] IoResult<std::chrono::system_clock::time_point> modified_time(const std::string& dir_path,
                                                                            std::string_view name);

}  // namespace platform
