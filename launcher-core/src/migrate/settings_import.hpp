#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "migrate/migration_export.hpp"
#include "migrate/migration_owner.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"
#include "protocol/per_game_settings.hpp"

// Settings a migration brings with it: one game's entry of the launcher
// settings for one channel, its launch arguments filtered by the allowlist,
// merged without ever overwriting a value another source set (a difference
// is reported as a conflict and changes nothing), and reported as a
// settings step.
namespace launcher_core::migrate {

using protocol::MigrationSettingsStep;

// A step with status "not_migrated", `detail` and no profile.
[[nodiscard]] MigrationSettingsStep not_migrated_step(std::string detail);
// A step with each of its fields given.
[[nodiscard]] MigrationSettingsStep settings_step(std::string_view status, std::string detail, std::string profile);

// Merges `entry` (its launch arguments already filtered) into the game's
// settings for `channel`, under the destination's lock: through the store
// when there is one (then the owner's copy is reloaded from the file and
// `SettingsChanged` {"per_game"} published when the file changed), else
// into the owner's copy alone. Steps, each with `profile`:
//   "imported" "client-owned export settings applied for '{profile}'"
//   (merged, or already contained);
//   "not_migrated" "export settings mapped to nothing allowlisted";
//   "not_migrated" with the conflict text;
//   "not_migrated" "settings store unavailable" (no store, no owner state).
// The store's refusals and I/O failures are the errors.
[[nodiscard]] std::expected<MigrationSettingsStep, protocol::CoreError> migrated_settings_apply(
    SettingsDestination& destination, std::string_view game, std::string_view channel,
    const protocol::PerGameSettings& entry, std::string_view profile);

// An export's settings object for its game and channel: mapped (only the
// game's own entry; launcher-wide values are never imported), the channels
// replaced by `channel`, filtered by the allowlist, then applied. A step
// that imported despite refused arguments says how many were refused.
[[nodiscard]] std::expected<MigrationSettingsStep, protocol::CoreError> export_settings_import(
    SettingsDestination& destination, std::string_view game, std::string_view channel, const json::Object& settings,
    std::string_view profile);

// The settings step of an accepted export: its import, or "export carries
// no settings" when its settings object is empty.
[[nodiscard]] std::expected<MigrationSettingsStep, protocol::CoreError> export_settings_step(
    SettingsDestination& destination, const MigrationExport& accepted);

// The per-game settings as the owner now holds them (the file read again
// under the destination's lock, the owner's copy replaced by it); empty
// without a store.
[[nodiscard]] protocol::PerGameMap settings_as_held(SettingsDestination& destination);

// True when the entry sets a value; its channels do not count.
[[nodiscard]] bool entry_has_values(const protocol::PerGameSettings& entry);

}  // namespace launcher_core::migrate
