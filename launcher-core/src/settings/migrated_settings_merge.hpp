#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/core_error.hpp"
#include "protocol/per_game_settings.hpp"
#include "settings/settings_store.hpp"

// Bringing one game's settings from a migrated install into the store:
// values already set are never overwritten; a difference is reported as a
// conflict instead.
namespace launcher_core::settings {

struct SettingsImportOutcome {
  enum class Kind { Merged, NothingToImport, Conflicted };
  Kind kind = Kind::NothingToImport;
  // Merged: the entry fields filled in, in the order scale, mode, hw_accel,
  // jvm_args, client_args (empty when only the channel was added, or
  // nothing changed).
  std::vector<std::string> filled_keys;
  // Conflicted: the conflict text.
  std::string message;
  // The settings keys written: "per_game" when the document was saved.
  std::vector<std::string> updated_keys;
  friend bool operator==(const SettingsImportOutcome&, const SettingsImportOutcome&) = default;
};

// The entry a merge would store.
struct MergedSettingsEntry {
  protocol::PerGameSettings entry;
  std::vector<std::string> filled_keys;
  // True when a field was filled in or the channel was added.
  bool changed = false;
  friend bool operator==(const MergedSettingsEntry&, const MergedSettingsEntry&) = default;
};

// "settings conflict for <game>/<channel>: <names> already set by another
// source; not overwriting"
struct SettingsConflict {
  std::string text;
  friend bool operator==(const SettingsConflict&, const SettingsConflict&) = default;
};

using RenderedSettingsMerge = std::variant<SettingsConflict, MergedSettingsEntry>;

// Merges `imported` into `stored` (null when the game has no entry) without
// touching a file, for the merge and for a dry run. A field set on both
// sides with different values is a conflict, and then nothing is merged,
// not even the channel. Otherwise fields absent from the stored entry are
// copied, and `channel` is added to the stored channels (kept sorted); the
// imported entry's own channels are not used.
[[nodiscard]] RenderedSettingsMerge render_settings_conflicts(const protocol::PerGameSettings* stored,
                                                              std::string_view game, std::string_view channel,
                                                              const protocol::PerGameSettings& imported);

// Checks the game id (1 to 64 bytes), the channel ("live" or "beta") and the
// imported entry before any file is touched (`InvalidArgument` for
// "migrate_existing"); an entry that sets no field is `NothingToImport`.
// Otherwise, under `.settings.lock` from before the load until after the
// save: loads, renders the merge, and saves only when something changed.
// The caller filters the launch arguments first
// (allowlist_migrated_launch_args).
[[nodiscard]] std::expected<SettingsImportOutcome, protocol::CoreError> settings_import_migrated_entries(
    const SettingsStore& store, std::string_view game, std::string_view channel,
    const protocol::PerGameSettings& imported);

}  // namespace launcher_core::settings
