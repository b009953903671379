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

// The failpoint names of the steps of one file's durable replacement; an
// empty name is a step without a failpoint of its own.
struct SettingsFileSteps {
  std::string_view create, write, sync, rename, dir_sync;
};

// Replaces `name` in `dir` with `bytes` through the platform's durable write
// (`<name>.tmp.<uuid>` created exclusively 0600, written, synced, renamed
// over `name`, the directory synced), consulting the failpoint of each step
// of `steps` before the step. A fired failpoint's error is returned as it
// is; every other failure is `Io`. The temporary file does not outlive a
// failure before the rename when removal works.
[[nodiscard]] SettingsStatus replace_settings_file(const SettingsStore& store, platform::Directory& dir,
                                                   std::string_view name, const SettingsFileSteps& steps,
                                                   std::string_view bytes);

// Removes the temporary files that saves killed half way left in `root`:
// `settings.json.tmp.<uuid>` and `settings.json.bak.tmp.<uuid>` that are
// regular files of this user. Only under the lock, when no save of any
// process can be writing one. Failures are logged, never returned.
void remove_stale_settings_temps(platform::Directory& root);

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
auto with_locked_settings(const SettingsStore& store, Modify&& modify)
    -> decltype(modify(std::declval<platform::Directory&>(), std::declval<LoadedSettings&>())) {
  auto held = HeldSettingsLock::take(store);
  if (!held) return std::unexpected(std::move(held.error()));
  auto outcome =
      load_settings_chain(store, StoreRoot{&held->root(), std::nullopt}, CallerLock::held, UnreadablePrimary::stop);
  if (outcome.primary_unreadable) return std::unexpected(io_core_error(*outcome.primary_unreadable));
  return modify(held->root(), outcome.loaded);
}

}  // namespace launcher_core::settings
