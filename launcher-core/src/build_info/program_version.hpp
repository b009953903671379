#pragma once
#include <string_view>

namespace launcher_core::build_info {

// This program's version, as the build's project() declares it: the one
// place it is written.
[[nodiscard]] std::string_view program_version();

}  // namespace launcher_core::build_info
