#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "migrate/migration_owner.hpp"
#include "migrate/migration_sources.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"
#include "protocol/per_game_settings.hpp"

// An installed launcher has no game files to adopt, only its options file:
// this maps it into per-game settings of each game, keeps the allowlisted
// client arguments alone, and imports them for every channel the options
// list. Nothing is installed and nothing under the launcher is written.
namespace launcher_core::migrate {

// Where the options file lies under the launcher's root, tried in order.
inline constexpr std::array<std::string_view, 2> kLauncherOptionsFiles{"settings.json",
                                                                       "Contents/Resources/settings.json"};

// The most an options file may hold: the bound of the launcher's own
// settings file, which is what the options are.
inline constexpr std::size_t kLauncherOptionsLimit = platform::kDefaultReadLimit;

// The options object, or `InvalidArgument` "launcher options are not a JSON
// object ({}): NOT MIGRATED" (the reader's message) / "launcher options are
// not a JSON object: NOT MIGRATED".
[[nodiscard]] std::expected<json::Object, protocol::CoreError> launcher_options_parse(std::string_view bytes);

// One game's settings as the options give them, launch arguments filtered.
struct GameOptions {
  protocol::PerGameSettings entry;  // has values; JVM arguments never
  std::size_t client_args_refused = 0;
};

// None when the options map to no value for the game, or to none left
// after the allowlist. Launcher-wide values (poll interval, bandwidth, tray)
// are never taken.
[[nodiscard]] std::optional<GameOptions> launcher_options_for_game(const json::Object& options, std::string_view game);

// Imports the installed launcher at `target` (kind installed-launcher): for
// each game, `tamsel` then `quon`, one outcome in `settings_results`; in a
// dry run only what would be imported. Refusals: `InvalidArgument`
// "installed-launcher source unreadable: {}", "launcher options unreadable
// ({}): NOT MIGRATED" and those of `launcher_options_parse`; `Conflict`
// "migration refused: live supervised instance(s) of '{}' are running; stop
// them first"; the store's errors. What was imported before a failure stays.
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> import_installed_launcher(
    MigrationOwner& owner, const MigrationTarget& target, bool dry_run);

}  // namespace launcher_core::migrate
