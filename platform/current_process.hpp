#pragma once
#include <cstdint>
#include <expected>
#include <string>

namespace platform {

// This process's id.
[[nodiscard]] std::uint32_t current_process_id();

// The absolute path of the running executable as the kernel knows it. The
// error is the system's text; a path that cannot be read is never guessed
// (from argv[0] or the current directory).
[[nodiscard]] std::expected<std::string, std::string> current_executable_path();

}  // namespace platform
