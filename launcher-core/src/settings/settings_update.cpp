// `set_settings` on disk: one read-modify-write cycle under the lock.
#include "protocol/settings_validation.hpp"
#include "settings/settings_steps.hpp"

namespace launcher_core::settings {
namespace {

// Present values replace the stored ones; a present `per_game` replaces the
// whole map, so an empty one removes every entry.
std::expected<void, protocol::CoreError> apply_patch(protocol::LauncherSettings& document,
                                                     const protocol::SetSettingsRequest& patch) {
  // A field is copied only when the patch carries it, so absent fields keep what the load
  // returned.
  if (patch.poll_minutes) document.poll_minutes = *patch.poll_minutes;
  if (patch.download_bandwidth_limit_kbps)
    document.download_bandwidth_limit_kbps = *patch.download_bandwidth_limit_kbps;
  if (patch.tray_on_close) document.tray_on_close = *patch.tray_on_close;
  if (patch.rollout_enrollment) document.rollout_enrollment = *patch.rollout_enrollment;
  // A single invalid per_game entry fails the whole patch; the scalar fields above were changed
  // only in this local document, which is then discarded unsaved.
  if (patch.per_game) {
    for (const auto& [game, entry] : *patch.per_game) {
      if (auto valid = protocol::validate_per_game_settings(game, entry); !valid) return valid;
    }
    document.per_game = *patch.per_game;
  }
  return {};
}

}  // namespace

std::expected<SettingsUpdate, protocol::CoreError> settings_update(const SettingsStore& store,
                                                                   const protocol::SetSettingsRequest& patch) {
  // The patch is validated before the lock is taken, so a malformed request never waits for
  // another process holding it.
  if (auto valid = protocol::validate_settings_patch(patch); !valid) return std::unexpected(std::move(valid.error()));
  return with_locked_settings(
      store,
      [&](platform::Directory& root, LoadedSettings& loaded) -> std::expected<SettingsUpdate, protocol::CoreError> {
        // The loaded settings move into a local document; nothing reaches disk unless the patch
        // applies, and the lock is released on every path.
        protocol::LauncherSettings document = std::move(loaded.settings);
        if (auto applied = apply_patch(document, patch); !applied) return std::unexpected(std::move(applied.error()));
        if (auto saved = save_settings_in(store, root, document); !saved)
          return std::unexpected(std::move(saved.error()));
        // The result is the document that was just saved, keeping the degraded flag the load gave
        // it, with the keys the patch carried.
        return SettingsUpdate{std::move(document), protocol::updated_keys_of(patch)};
      });
}

}  // namespace launcher_core::settings
