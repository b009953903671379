#pragma once
#include <cstdint>

namespace platform {

// This process's id.
[[nodiscard]] std::uint32_t current_process_id();

}  // namespace platform
