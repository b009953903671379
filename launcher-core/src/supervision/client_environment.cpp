/*
 * Builds a game client's environment from an allow-list: the owner's variables are filtered by
 * name, then the launch variables are laid over them through platform::environment_with.
 */
#include "supervision/client_environment.hpp"

#include <algorithm>
#include <array>

namespace launcher_core::supervision {

bool client_inherits_variable(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kInherited = {
      "PATH", "HOME", "USER", "LANG", "TZ", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "TMPDIR"};
  // Every locale category, such as LC_ALL or LC_TIME, passes by prefix; other names must match the
  // list exactly, and letter case matters.
  if (name.starts_with("LC_")) return true;
  return std::ranges::find(kInherited, name) != kInherited.end();
}

std::vector<platform::EnvironmentVariable> client_environment(
    const std::vector<platform::EnvironmentVariable>& owner, const std::vector<platform::EnvironmentVariable>& launch) {
  std::vector<platform::EnvironmentChange> changes;
  changes.reserve(launch.size());
  for (const auto& variable : launch) changes.push_back({variable.name, variable.value});
  std::vector<platform::EnvironmentVariable> inherited;
  for (const auto& variable : owner) {
    if (client_inherits_variable(variable.name)) inherited.push_back(variable);
  }
  return platform::environment_with(std::move(inherited), changes);
}

}  // namespace launcher_core::supervision
