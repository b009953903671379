#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "protocol/launcher_settings.hpp"
#include "settings/settings_files.hpp"
#include "settings/settings_lock.hpp"
#include "settings/settings_store.hpp"

// The steps that the store's public operations share: the save into an
// already opened root and the load chain with what it learnt about the
// primary. Internal to the settings module.
namespace launcher_core::settings {

// `settings_save` into `root`, the store root opened by the caller, who
// holds the lock.
[[nodiscard]] SettingsStatus save_settings_in(const SettingsStore& store, platform::Directory& root,
                                              const protocol::LauncherSettings& document);

// Writes `bytes` to a fresh `<name>.<uuid>` in `root` (exclusive create,
// 0600, never through a link), flushes it and closes it; returns the
// temporary name. On failure nothing is left behind when removal works.
[[nodiscard]] std::expected<std::string, protocol::CoreError> settings_write_temp(const SettingsStore& store,
                                                                                  platform::Directory& root,
                                                                                  std::string_view name,
                                                                                  std::string_view bytes);

// Copies the unusable primary to `settings.json.corrupt`, replacing an older
// copy by rename so the copy never goes through a link. `bytes` are the
// primary's bytes when the load has them; otherwise the file is read again.
// A failure is logged, never returned.
void preserve_settings_corruption_evidence(const StoreRoot& root, const std::optional<std::string>& bytes);

// What an update does when `settings.json` exists but cannot be read.
enum class UnreadablePrimary {
  fall_back,  // a plain load: go on down the chain, reporting degraded
  stop,       // an update: stop at once; the caller fails and writes nothing
};

struct LoadOutcome {
  LoadedSettings loaded;
  // Set when `settings.json` exists but could not be read.
  std::optional<platform::IoError> primary_unreadable;
};

// The fallback chain over `root`. With `UnreadablePrimary::stop` the chain
// ends right after an unreadable primary, with `primary_unreadable` set and
// nothing imported or saved.
[[nodiscard]] LoadOutcome load_settings_chain(const SettingsStore& store, const StoreRoot& root, CallerLock lock,
                                              UnreadablePrimary unreadable);

// Takes `.settings.lock`, loads with the lock held and stops at an
// unreadable primary (as `CoreError::Io`), then runs `modify` on the loaded
// document with the open root; the lock is released on every path.
template <class Modify>
auto with_locked_settings(const SettingsStore& store, Modify&& modify) -> decltype(modify(
    std::declval<platform::Directory&>(), std::declval<LoadedSettings&>())) {
  auto held = HeldSettingsLock::take(store);
  if (!held) return std::unexpected(std::move(held.error()));
  auto outcome = load_settings_chain(store, StoreRoot{&held->root(), std::nullopt}, CallerLock::held,
                                     UnreadablePrimary::stop);
  if (outcome.primary_unreadable) return std::unexpected(io_core_error(*outcome.primary_unreadable));
  return modify(held->root(), outcome.loaded);
}

}  // namespace launcher_core::settings
