#pragma once
#include <expected>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/settings_contract.hpp"

// The settings store: the one `settings.json` of a data root, kept beside
// its backup `settings.json.bak`, with `settings.json.corrupt` as evidence of
// the latest unusable primary and `.settings.lock` serialising every
// read-modify-write cycle of every process. `settings.json` may be a
// symbolic link to where the user keeps the file; every file read must be
// the user's own (settings_own_files.hpp).
//
// The store has no thread of its own: every call runs on the caller's thread
// and blocks while it does file work (and while another process holds the
// lock). Calls on the same root from several threads of one process are
// serialised by the lock as well, since each call locks through its own open
// file.
namespace launcher_core::settings {

// The handle of a store. Everything goes through `file_system()`, so tests
// can hand in a fault-injecting layer.
class SettingsStore {
 public:
  // `root` is the data root, which holds every file of the store directly.
  // `working_dir` is where a legacy `settings.json` is looked for: the
  // process's current directory unless a test names another.
  SettingsStore(std::string root, platform::FileSystem& fs, std::string working_dir = ".");

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::string& working_dir() const { return working_dir_; }
  [[nodiscard]] platform::FileSystem& file_system() const { return *fs_; }
  // The legacy file: `settings.json` inside the working directory, spelled
  // as a relative path when that is the current directory.
  [[nodiscard]] std::string legacy_path() const;

 private:
  std::string root_;
  platform::FileSystem* fs_;
  std::string working_dir_;
};

// Whether the caller of a load already holds `.settings.lock`; a load that
// imports a legacy file saves it, and must know whether to take the lock.
enum class CallerLock { not_held, held };

struct LoadedSettings {
  protocol::LauncherSettings settings;
  // True exactly when `settings.degraded` is true: the document came from
  // the backup, or from the defaults after something unusable was found.
  bool degraded = false;
};

struct SettingsUpdate {
  // The patched document; its `degraded` is the one the load gave it.
  protocol::LauncherSettings settings;
  // The keys the patch carried, in the fixed order of `updated_keys_of`.
  std::vector<std::string> updated_keys;
};

using SettingsStatus = std::expected<void, protocol::CoreError>;

// The fallback chain: primary, backup, legacy file, defaults. Never fails;
// every problem only moves on to the next source. Writes files in two cases
// only: `settings.json.corrupt` when the primary is unusable, and a
// document imported from the legacy file (saved under the lock).
[[nodiscard]] LoadedSettings settings_load(const SettingsStore& store, CallerLock lock);
[[nodiscard]] LoadedSettings settings_load_unlocked(const SettingsStore& store);

// Validates the patch, then under the lock: loads (removing temporary files
// that killed saves left), applies the patch and saves. A `settings.json`
// that exists but cannot be read (permissions, an I/O error, not a regular
// file, over the size bound, not the user's own, a link to a file that is
// not) fails the update with `Io` and nothing is written, so the user's
// settings are never replaced by defaults plus the patch.
[[nodiscard]] std::expected<SettingsUpdate, protocol::CoreError> settings_update(
    const SettingsStore& store, const protocol::SetSettingsRequest& patch);

// Writes the document durably: the last usable content of `settings.json`
// (else of the backup, else the new document) becomes `settings.json.bak`,
// then the new document becomes `settings.json` (the target, when it is a
// link), each through the platform's durable write: a temporary file
// renamed into place and the directory synced. The caller must hold
// `.settings.lock`.
[[nodiscard]] SettingsStatus settings_save(const SettingsStore& store, const protocol::LauncherSettings& document);

// `settings_save` for a caller that does not hold the lock.
[[nodiscard]] SettingsStatus settings_save_locked(const SettingsStore& store,
                                                  const protocol::LauncherSettings& document);

}  // namespace launcher_core::settings
