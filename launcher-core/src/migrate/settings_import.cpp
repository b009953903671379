/*
 * Turns a migration's settings into a reported step. The game's entry is confined to one channel,
 * filtered by the launch-argument allowlist, then merged under the destination's lock. With a
 * store, the merge goes through the settings file and the owner's in-memory copy is reloaded from
 * it; without one, it lands in the owner's copy alone. Conflicts and empty results become
 * "not_migrated" steps rather than errors; only store and I/O failures come back as errors.
 */
#include "migrate/settings_import.hpp"

#include <fmt/format.h>

#include <variant>

#include "settings/launch_arg_allowlist.hpp"
#include "settings/legacy_settings_import.hpp"
#include "settings/migrated_settings_merge.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::kSettingsImported;
using protocol::kSettingsNotMigrated;

// Used both when mapping finds nothing and when the allowlist leaves nothing, so both cases read
// the same to the caller.
constexpr std::string_view kNothingAllowlisted = "export settings mapped to nothing allowlisted";

std::string applied_detail(std::string_view profile) {
  return fmt::format("client-owned export settings applied for '{}'", profile);
}

// The owner's copy replaced by what the store now holds, and the change
// announced once that copy holds it.
void reload_owner_copy(SettingsDestination& destination, const std::vector<std::string>& updated_keys) {
  // The store is read even when no owner state exists; with none, the loaded settings are simply
  // dropped.
  auto loaded = settings::settings_load(*destination.store, settings::CallerLock::not_held);
  if (!destination.owner_state) return;
  auto state = destination.owner_state->lock();
  state->settings = std::move(loaded.settings);
  // Published only after the copy holds the new settings, so a listener reading the copy sees
  // them; the event carries the import's updated keys, and an empty list publishes nothing.
  if (!updated_keys.empty()) state->publish_event(protocol::CoreEvent::SettingsChanged{updated_keys});
}

std::expected<MigrationSettingsStep, protocol::CoreError> apply_to_store(SettingsDestination& destination,
                                                                         std::string_view game,
                                                                         std::string_view channel,
                                                                         const protocol::PerGameSettings& entry,
                                                                         std::string_view profile) {
  auto outcome = settings::settings_import_migrated_entries(*destination.store, game, channel, entry);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  using Kind = settings::SettingsImportOutcome::Kind;
  // A conflict returns before any reload: the store was left as it was, so the owner's copy needs
  // no refresh.
  if (outcome->kind == Kind::Conflicted) {
    return settings_step(kSettingsNotMigrated, std::move(outcome->message), std::string(profile));
  }
  // The reload comes before the NothingToImport check so the owner's copy matches the file on both
  // remaining outcomes.
  reload_owner_copy(destination, outcome->updated_keys);
  if (outcome->kind == Kind::NothingToImport) {
    return settings_step(kSettingsNotMigrated, std::string(kNothingAllowlisted), std::string(profile));
  }
  return settings_step(kSettingsImported, applied_detail(profile), std::string(profile));
}

// Without a data root the owner's copy is all there is: merged there,
// neither checked nor saved.
MigrationSettingsStep apply_to_owner_copy(SettingsDestination& destination, std::string_view game,
                                          std::string_view channel, const protocol::PerGameSettings& entry,
                                          std::string_view profile) {
  // Only reached with owner_state set, because migrated_settings_apply returns early when store
  // and owner state are both absent; the owner state's lock nests inside the destination's lock.
  auto state = destination.owner_state->lock();
  auto& per_game = state->settings.per_game;
  const auto found = per_game.find(std::string(game));
  auto rendered =
      settings::render_settings_conflicts(found == per_game.end() ? nullptr : &found->second, game, channel, entry);
  if (auto* conflict = std::get_if<settings::SettingsConflict>(&rendered)) {
    return settings_step(kSettingsNotMigrated, std::move(conflict->text), std::string(profile));
  }
  auto& merged = std::get<settings::MergedSettingsEntry>(rendered);
  // An entry that already holds every value is still reported as imported, but it is neither
  // rewritten nor announced.
  if (merged.changed) {
    per_game.insert_or_assign(std::string(game), std::move(merged.entry));
    state->publish_event(protocol::CoreEvent::SettingsChanged{{"per_game"}});
  }
  return settings_step(kSettingsImported, applied_detail(profile), std::string(profile));
}

}  // namespace

MigrationSettingsStep not_migrated_step(std::string detail) {
  return MigrationSettingsStep{std::string(kSettingsNotMigrated), std::move(detail), std::nullopt};
}

MigrationSettingsStep settings_step(std::string_view status, std::string detail, std::string profile) {
  return MigrationSettingsStep{std::string(status), std::move(detail), std::move(profile)};
}

bool entry_has_values(const protocol::PerGameSettings& entry) {
  return entry.scale || entry.mode || entry.hw_accel || entry.jvm_args || entry.client_args;
}

std::expected<MigrationSettingsStep, protocol::CoreError> migrated_settings_apply(
    SettingsDestination& destination, std::string_view game, std::string_view channel,
    const protocol::PerGameSettings& entry, std::string_view profile) {
  // Checked before locking, so a destination with nowhere to write yields a step rather than an
  // error.
  if (!destination.store && !destination.owner_state) {
    return settings_step(kSettingsNotMigrated, "settings store unavailable", std::string(profile));
  }
  // Held across the whole merge so that concurrent calls on one destination merge one after
  // another.
  std::lock_guard settings_lock(destination.lock);
  if (destination.store) return apply_to_store(destination, game, channel, entry, profile);
  return apply_to_owner_copy(destination, game, channel, entry, profile);
}

std::expected<MigrationSettingsStep, protocol::CoreError> export_settings_import(SettingsDestination& destination,
                                                                                 std::string_view game,
                                                                                 std::string_view channel,
                                                                                 const json::Object& settings_object,
                                                                                 std::string_view profile) {
  auto mapped = settings::import_legacy_settings(settings_object, game);
  auto found = mapped.per_game.find(std::string(game));
  if (found == mapped.per_game.end() || !entry_has_values(found->second)) {
    return settings_step(kSettingsNotMigrated, std::string(kNothingAllowlisted), std::string(profile));
  }
  protocol::PerGameSettings entry = std::move(found->second);
  // The mapped channels are replaced so the merge touches this channel alone.
  entry.channels = {std::string(channel)};
  const auto refused = settings::allowlist_migrated_launch_args(entry);
  // Checked again after filtering: an entry whose only values were refused launch arguments, say
  // two client args and nothing else, is not applied.
  if (!entry_has_values(entry)) {
    return settings_step(kSettingsNotMigrated, std::string(kNothingAllowlisted), std::string(profile));
  }
  auto step = migrated_settings_apply(destination, game, channel, entry, profile);
  // Refusals are mentioned only on an imported step; with 2 client and 0 JVM arguments refused,
  // the detail gains "(2 client arg(s) and 0 jvm arg(s) refused: not allowlisted)". Errors pass
  // through unchanged.
  if (step && step->status == kSettingsImported && refused.client_refused + refused.jvm_refused > 0) {
    step->detail = fmt::format("{} ({} client arg(s) and {} jvm arg(s) refused: not allowlisted)", step->detail,
                               refused.client_refused, refused.jvm_refused);
  }
  return step;
}

std::expected<MigrationSettingsStep, protocol::CoreError> export_settings_step(SettingsDestination& destination,
                                                                               const MigrationExport& accepted) {
  // An empty object is reported without mapping, with a detail distinct from the
  // nothing-allowlisted case.
  if (accepted.settings.empty()) {
    return settings_step(kSettingsNotMigrated, "export carries no settings", accepted.profile);
  }
  return export_settings_import(destination, accepted.game, accepted.channel, accepted.settings, accepted.profile);
}

protocol::PerGameMap settings_as_held(SettingsDestination& destination) {
  if (!destination.store) return {};
  std::lock_guard settings_lock(destination.lock);
  // The store is read again rather than trusting the owner's copy, so the result reflects the file
  // as it now stands.
  auto loaded = settings::settings_load(*destination.store, settings::CallerLock::not_held);
  // Copied into the owner's copy before per_game is moved out below; reversing the two would leave
  // the owner with an empty per-game map.
  if (destination.owner_state) destination.owner_state->lock()->settings = loaded.settings;
  return std::move(loaded.settings.per_game);
}

}  // namespace launcher_core::migrate
