/*
 * Merges one imported game entry into the stored settings document without overwriting anything
 * already set. render_settings_conflicts does the pure work on a copy of the stored entry: one
 * walk over the optional fields finds conflicts, and a second walk fills in the gaps and adds the
 * channel. settings_import_migrated_entries checks its arguments first, then runs that render
 * inside with_locked_settings. It writes the merged entry back and saves only when the render
 * changed something. Both walks share for_each_field, so conflict detection and fill-in always see
 * the fields in the same order.
 */
#include "settings/migrated_settings_merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "protocol/settings_validation.hpp"
#include "settings/settings_steps.hpp"

namespace launcher_core::settings {
namespace {

// The command name given in every InvalidArgument this file returns.
constexpr std::string_view kCommand = "migrate_existing";

std::unexpected<protocol::CoreError> refuse(std::string message) {
  return std::unexpected<protocol::CoreError>(
      protocol::CoreError::InvalidArgument{std::string(kCommand), std::move(message)});
}

// How two set values are compared: scales by their shortest decimal text,
// strings by their bytes, argument lists by their elements joined with a
// line feed.
std::string comparable(double scale) { return fmt::format("{}", scale); }
// Strings need no conversion, so the reference is returned as is and nothing is copied.
const std::string& comparable(const std::string& s) { return s; }
// For example ["-Xmx1g"] and ["-Xmx2g"] give different texts and so conflict, while two lists with
// the same elements in the same order compare equal.
std::string comparable(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, "\n")); }

// One optional field of the entry, walked in the fixed order of the
// conflict check and the fill-in.
template <class Visit>
void for_each_field(protocol::PerGameSettings& current, const protocol::PerGameSettings& imported, Visit&& visit) {
  // The visitor gets the current value as a mutable reference, so the fill-in walk can assign
  // through it.
  visit("scale", current.scale, imported.scale);
  visit("mode", current.mode, imported.mode);
  visit("hw_accel", current.hw_accel, imported.hw_accel);
  visit("jvm_args", current.jvm_args, imported.jvm_args);
  visit("client_args", current.client_args, imported.client_args);
}

// An entry whose optional fields are all absent; its channels are not counted.
bool sets_any_field(const protocol::PerGameSettings& e) {
  return e.scale || e.mode || e.hw_accel || e.jvm_args || e.client_args;
}

}  // namespace

RenderedSettingsMerge render_settings_conflicts(const protocol::PerGameSettings* stored, std::string_view game,
                                                std::string_view channel, const protocol::PerGameSettings& imported) {
  // The merge works on a copy: with no stored entry it starts from a default entry, so every
  // imported field is filled and none can conflict.
  protocol::PerGameSettings current = stored ? *stored : protocol::PerGameSettings{};

  std::vector<std::string> conflicts;
  for_each_field(current, imported, [&](std::string_view name, const auto& mine, const auto& theirs) {
    // A field absent on either side never conflicts; only two set values with different comparable
    // text do.
    if (mine && theirs && comparable(*mine) != comparable(*theirs)) conflicts.emplace_back(name);
  });
  if (!conflicts.empty()) {
    // Sorted, so the message lists names alphabetically ("hw_accel, scale") whatever the walk
    // order, while filled_keys below keep the walk order.
    std::sort(conflicts.begin(), conflicts.end());
    return SettingsConflict{
        fmt::format("settings conflict for {}/{}: {} already set by another source; not overwriting",
                    protocol::shown_game_id(game), channel, fmt::join(conflicts, ", "))};
  }

  MergedSettingsEntry merged;
  for_each_field(current, imported, [&](std::string_view name, auto& mine, const auto& theirs) {
    if (theirs && !mine) {
      mine = theirs;
      merged.filled_keys.emplace_back(name);
    }
  });
  bool added_channel = false;
  // The channel argument is added at most once; a channel already present leaves the list and
  // `changed` untouched.
  if (std::find(current.channels.begin(), current.channels.end(), channel) == current.channels.end()) {
    current.channels.emplace_back(channel);
    // Kept sorted, so adding "beta" to ["live"] gives ["beta", "live"].
    std::sort(current.channels.begin(), current.channels.end());
    added_channel = true;
  }
  merged.changed = !merged.filled_keys.empty() || added_channel;
  merged.entry = std::move(current);
  return merged;
}

std::expected<SettingsImportOutcome, protocol::CoreError> settings_import_migrated_entries(
    const SettingsStore& store, std::string_view game, std::string_view channel,
    const protocol::PerGameSettings& imported) {
  // Size is in bytes; an empty id or one over 64 bytes is refused before the lock is taken.
  if (game.empty() || game.size() > 64) return refuse("import game must name a game");
  if (channel != "live" && channel != "beta") {
    return refuse(fmt::format("import channel '{}' is not a known channel", channel));
  }
  if (!protocol::validate_per_game_settings(game, imported)) {
    return refuse(fmt::format("import entry for '{}' is invalid", protocol::shown_game_id(game)));
  }
  // This returns before any lock or load, so an entry that sets only channels never adds its
  // channel to the store.
  if (!sets_any_field(imported)) return SettingsImportOutcome{SettingsImportOutcome::Kind::NothingToImport, {}, {}, {}};

  return with_locked_settings(
      store,
      [&](platform::Directory& root,
          LoadedSettings& loaded) -> std::expected<SettingsImportOutcome, protocol::CoreError> {
        protocol::LauncherSettings& document = loaded.settings;
        const std::string game_id(game);
        auto found = document.per_game.find(game_id);
        // The found entry is only read here; render copies it, so the document stays unchanged
        // until insert_or_assign.
        auto rendered = render_settings_conflicts(found == document.per_game.end() ? nullptr : &found->second, game,
                                                  channel, imported);
        if (auto* conflict = std::get_if<SettingsConflict>(&rendered)) {
          return SettingsImportOutcome{SettingsImportOutcome::Kind::Conflicted, {}, std::move(conflict->text), {}};
        }
        auto& merged = std::get<MergedSettingsEntry>(rendered);
        // Validated again: the imported entry passing alone does not prove that its filled fields
        // sit validly beside the stored ones.
        if (!protocol::validate_per_game_settings(game, merged.entry)) {
          return refuse(fmt::format("merged entry for '{}' is invalid", protocol::shown_game_id(game)));
        }
        // Nothing new means no save and no updated_keys, but the outcome is still Merged.
        if (!merged.changed) return SettingsImportOutcome{SettingsImportOutcome::Kind::Merged, {}, {}, {}};
        document.per_game.insert_or_assign(game_id, std::move(merged.entry));
        // A failed save returns its error and no outcome, even though the in-memory document
        // already holds the merged entry.
        if (auto saved = save_settings_in(store, root, document); !saved)
          return std::unexpected(std::move(saved.error()));
        // filled_keys can be empty here when only the channel was added.
        return SettingsImportOutcome{
            SettingsImportOutcome::Kind::Merged, std::move(merged.filled_keys), {}, {"per_game"}};
      });
}

}  // namespace launcher_core::settings
