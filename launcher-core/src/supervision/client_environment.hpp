#pragma once
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

// What a game client finds in its environment: the launch's own variables
// and only those of the owner's that a desktop program needs to run. Java
// option variables, CLASSPATH and the dynamic loader's LD_* variables never
// pass, so nothing in the owner's environment can change what code the
// client's JVM loads after every file of it was proven.
namespace launcher_core::supervision {

// PATH, HOME, USER, LANG and every LC_*, TZ, DISPLAY, WAYLAND_DISPLAY,
// XDG_RUNTIME_DIR and TMPDIR.
[[nodiscard]] bool client_inherits_variable(std::string_view name);

// The owner's inherited variables in their order, then each launch
// variable in its order, replacing an inherited one of the same name.
[[nodiscard]] std::vector<platform::EnvironmentVariable> client_environment(
    const std::vector<platform::EnvironmentVariable>& owner, const std::vector<platform::EnvironmentVariable>& launch);

}  // namespace launcher_core::supervision
