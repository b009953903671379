// The load's fallback chain: primary, backup, legacy file, defaults.
#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/durable_write.hpp"
#include "settings/legacy_settings_import.hpp"
#include "settings/settings_steps.hpp"

namespace launcher_core::settings {
namespace {

using State = SettingsFileRead::State;

LoadedSettings from_primary(protocol::LauncherSettings document) {
  // A `degraded` key in the file is accepted and then dropped: it is not a
  // setting, and this document is the real one.
  document.degraded.reset();
  return LoadedSettings{std::move(document), false};
}

LoadedSettings from_backup(protocol::LauncherSettings document) {
  log::warn(kLogTarget, "Loaded last-good settings from backup (.bak). Operating degraded.");
  document.degraded = true;
  return LoadedSettings{std::move(document), true};
}

LoadedSettings from_legacy(protocol::LauncherSettings document) {
  document.degraded.reset();
  return LoadedSettings{std::move(document), false};
}

// The legacy import saves what it found, so it runs under the lock; a caller
// without the lock read the primary without it, and another process may
// have saved a document since. That document wins over the legacy file: it
// is newer than anything the legacy file can hold.
std::optional<LoadedSettings> legacy_step(const SettingsStore& store, CallerLock lock) {
  auto imported = import_legacy_settings_file(store.file_system(), store.legacy_path());
  if (!imported) return std::nullopt;
  if (lock == CallerLock::held) {
    log::info(kLogTarget, "Migrated legacy settings from CWD settings.json");
    (void)settings_save(store, *imported);
    return from_legacy(std::move(*imported));
  }
  auto held = HeldSettingsLock::take(store);
  if (!held) {
    // The lock (like the save) may fail; the imported document still serves.
    log::info(kLogTarget, "Migrated legacy settings from CWD settings.json");
    return from_legacy(std::move(*imported));
  }
  auto saved_meanwhile = read_settings_file(StoreRoot{&held->root(), std::nullopt}, kPrimaryName);
  if (saved_meanwhile.state == State::usable) return from_primary(std::move(saved_meanwhile.document));
  log::info(kLogTarget, "Migrated legacy settings from CWD settings.json");
  (void)save_settings_in(store, held->root(), *imported);
  return from_legacy(std::move(*imported));
}

}  // namespace

void preserve_settings_corruption_evidence(const StoreRoot& root, const std::optional<std::string>& bytes) {
  auto warn = [](const platform::IoError& error) {
    log::warn(kLogTarget, fmt::format("Could not preserve settings corruption evidence: {}", error.message()));
  };
  if (root.dir == nullptr) {
    if (root.open_error) warn(*root.open_error);
    return;
  }
  platform::Directory& dir = *root.dir;
  std::string copy;
  if (bytes) {
    copy = *bytes;
  } else {
    auto content = dir.read_file(kPrimaryName);
    if (!content) return warn(content.error());
    copy = std::move(content->bytes);
  }
  // A fresh temporary file renamed over the evidence: an entry planted as
  // `settings.json.corrupt` (a link to some other file) is replaced, never
  // written through.
  const std::string temp = platform::durable_temp_name(kEvidenceName);
  auto file = dir.create_file(temp, platform::kPrivateFileMode);
  if (!file) return warn(file.error());
  auto written = platform::write_all(**file, copy);
  // The copy is evidence, not a record: a failed flush does not make it
  // worthless, so it is kept all the same.
  if (written) (void)(*file)->sync();
  (void)(*file)->close();
  if (written) {
    if (auto renamed = dir.rename(temp, kEvidenceName); !renamed) written = std::unexpected(renamed.error());
  }
  if (!written) {
    (void)dir.unlink(temp);
    return warn(written.error());
  }
  (void)dir.sync();
}

LoadOutcome load_settings_chain(const SettingsStore& store, const StoreRoot& root, CallerLock lock,
                                UnreadablePrimary unreadable) {
  LoadOutcome out;
  // Under the lock no save is under way, so every temporary file left in the
  // root is one that a killed save left behind.
  if (lock == CallerLock::held && root.dir != nullptr) remove_stale_settings_temps(*root.dir);
  auto primary = read_settings_file(root, kPrimaryName);
  switch (primary.state) {
    case State::usable:
      out.loaded = from_primary(std::move(primary.document));
      return out;
    case State::unreadable:
      log::warn(kLogTarget,
                fmt::format("Failed to read settings.json: {}. Preserving corruption evidence", primary.io->message()));
      preserve_settings_corruption_evidence(root, std::nullopt);
      out.primary_unreadable = primary.io;
      if (unreadable == UnreadablePrimary::stop) return out;
      break;
    case State::unusable:
      log::warn(kLogTarget,
                fmt::format("settings.json unusable: {}. Preserving corruption evidence", primary.problem->display()));
      preserve_settings_corruption_evidence(root, primary.bytes);
      break;
    case State::absent:
      break;
  }

  // No log line and no evidence for a bad backup: it is only a fallback.
  auto backup = read_settings_file(root, kBackupName);
  if (backup.state == State::usable) {
    out.loaded = from_backup(std::move(backup.document));
    return out;
  }

  if (auto legacy = legacy_step(store, lock)) {
    out.loaded = std::move(*legacy);
    return out;
  }

  // Something was there but unusable: say so, and write nothing, so the
  // evidence stays where it is until a save replaces it.
  protocol::LauncherSettings defaults;
  const bool found_something = primary.state != State::absent || backup.state != State::absent;
  if (found_something) defaults.degraded = true;
  out.loaded = LoadedSettings{std::move(defaults), found_something};
  return out;
}

LoadedSettings settings_load(const SettingsStore& store, CallerLock lock) {
  auto dir = store.file_system().open_directory(store.root());
  StoreRoot root;
  if (dir) {
    root.dir = dir->get();
  } else if (!dir.error().not_found()) {
    root.open_error = dir.error();
  }
  return load_settings_chain(store, root, lock, UnreadablePrimary::fall_back).loaded;
}

LoadedSettings settings_load_unlocked(const SettingsStore& store) { return settings_load(store, CallerLock::not_held); }

}  // namespace launcher_core::settings
