#pragma once
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// Only the self-update's own files use this.
namespace launcher_core::launcher_generations::internal {

// `name` in the folder `dir` is a regular file once links are followed:
// for the layouts an installer or a release build made, where a link may
// stand for its target. Anything that cannot be looked at is not.
[[nodiscard]] bool regular_file_in(platform::FileSystem& fs, const std::string& dir, std::string_view name);

// The same for a whole path.
[[nodiscard]] bool regular_file_at(platform::FileSystem& fs, const std::string& path);

}  // namespace launcher_core::launcher_generations::internal
