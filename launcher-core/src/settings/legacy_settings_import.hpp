#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "protocol/launcher_settings.hpp"

// Settings of older launchers: camelCase or snake_case keys, and one game's
// display options at the top level. Mapped onto a settings document.
namespace launcher_core::settings {

// The game a legacy settings file belongs to.
inline constexpr std::string_view kLegacyGame = "tamsel";

// Reads the legacy file at `path` (a path relative to the current directory
// or absolute; links along its directories are followed, the file itself
// must be a regular file of at most 4 MiB that this user owns and nobody
// else may write, not a link) and maps it for the game
// `tamsel`. The launch arguments of the imported entry then pass the same
// allowlist as a migration (allowlist_migrated_launch_args), so a file
// planted in a working directory cannot bring in JVM options.
// Errors: `NotFound` (entity "file", the path) when the file does not
// exist; `Io` when it cannot be read or is not the user's own;
// `Serialization` when it is not JSON;
// `InvalidArgument` ("import_legacy_settings") when it is not an object.
[[nodiscard]] std::expected<protocol::LauncherSettings, protocol::CoreError> import_legacy_settings_file(
    platform::FileSystem& fs, const std::string& path);

// Maps a legacy object onto a fresh document with one `per_game` entry under
// `game_id`. Each value comes from the first of its keys that is present; an
// unusable value keeps the default, other keys are ignored. Never fails; the
// launch arguments are taken as they are (the caller filters them).
[[nodiscard]] protocol::LauncherSettings import_legacy_settings(const json::Object& legacy, std::string_view game_id);

// The channels of an imported entry: "live" and "beta" for `tamsel`, "live"
// alone for any other game.
[[nodiscard]] std::vector<std::string> legacy_game_channels(std::string_view game_id);

}  // namespace launcher_core::settings
