#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace platform {

// The per-user local application data folder: `$XDG_DATA_HOME` when it is an
// absolute path, else `$HOME/.local/share` when `$HOME` is an absolute path.
// Absent when neither is usable. A relative value is ignored rather than
// resolved, so the folder never depends on the current directory.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_dir(const EnvironmentLookup& env);

// The home directory that the password database gives the user this
// process runs as; absent when the user has no entry or its directory is
// not an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> account_home_dir();

// Where a user's home is looked up when the environment does not say.
using AccountHomeLookup = std::function<std::optional<std::filesystem::path>()>;

// The user's profile folder (their home): `$HOME` when it is an absolute
// path, else the home of the user's password database entry when that is
// absolute. Absent when neither is usable; a relative value is ignored
// rather than resolved.
[[nodiscard]] std::optional<std::filesystem::path> user_profile_dir(const EnvironmentLookup& env,
                                                                    const AccountHomeLookup& account_home);

}  // namespace platform
