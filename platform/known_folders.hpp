#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Reads one environment variable as raw bytes; absent when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);

// The per-user local application data folder: `$XDG_DATA_HOME` when it is an
// absolute path, else `$HOME/.local/share` when `$HOME` is an absolute path.
// Absent when neither is usable. A relative value is ignored rather than
// resolved, so the folder never depends on the current directory.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_dir(const EnvironmentLookup& env);

// The same, read from the process environment.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace platform
