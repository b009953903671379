#pragma once
#include <string_view>

namespace launcher_core::supervision {

// The target of every log event of the supervision of game clients.
inline constexpr std::string_view kSuperviseLogTarget = "launcher_core::supervise";

}  // namespace launcher_core::supervision
