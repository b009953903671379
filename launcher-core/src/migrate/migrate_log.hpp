#pragma once
#include <string_view>

namespace launcher_core::migrate {

// The target of every event the migration emits.
inline constexpr std::string_view kMigrateLogTarget = "launcher_core::migrate";

}  // namespace launcher_core::migrate
