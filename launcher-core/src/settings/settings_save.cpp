// The durable save of `settings.json` through its backup. Each step below
// first consults its failpoint, so a test can stop a save at any point and
// check what the files hold.
#include <array>

#include "protocol/settings_validation.hpp"
#include "settings/settings_failpoint.hpp"
#include "settings/settings_steps.hpp"

namespace launcher_core::settings {
namespace {

struct TempSteps {
  std::string_view create, write, sync;
};

constexpr TempSteps kBackupSteps{"backup_create", "backup_write", "backup_sync"};
constexpr TempSteps kPrimarySteps{"primary_create", "primary_write", "primary_sync"};

// The last usable content `settings.json` had, else the previous usable
// backup, else the new document. A file that exists but cannot be read stops
// the save: choosing another content would throw away the only copy of
// something we could not look at.
std::expected<std::string, protocol::CoreError> choose_backup_bytes(platform::Directory& root,
                                                                    const std::string& new_bytes) {
  for (std::string_view name : {kPrimaryName, kBackupName}) {
    auto usable = read_usable_settings_bytes(root, name);
    if (!usable) return std::unexpected(io_core_error(usable.error()));
    if (*usable) return std::move(**usable);
  }
  return new_bytes;
}

// Renames the temporary file over `target`, removing it when the step fails.
SettingsStatus rename_step(const SettingsStore& store, platform::Directory& root, std::string_view step,
                           const std::string& temp, std::string_view target) {
  auto renamed = settings_failpoint(step, store.root());
  if (renamed) {
    // rename() replaces the target in one operation: a reader sees the old
    // file or the new one, never a mix, and a link at the target is
    // replaced, not written through.
    if (auto moved = root.rename(temp, target); !moved) renamed = std::unexpected(io_core_error(moved.error()));
  }
  if (!renamed) (void)root.unlink(temp);
  return renamed;
}

}  // namespace

std::expected<std::string, protocol::CoreError> settings_write_temp(const SettingsStore& store,
                                                                    platform::Directory& root,
                                                                    std::string_view name, std::string_view bytes) {
  const TempSteps& steps = name.find("bak") != std::string_view::npos ? kBackupSteps : kPrimarySteps;
  if (auto fired = settings_failpoint(steps.create, store.root()); !fired) return std::unexpected(fired.error());
  const std::string temp = settings_temp_name(name);
  // A fresh random name, created exclusively: an entry planted under it (a
  // link included) makes the create fail instead of being written through.
  auto file = root.create_file(temp, platform::kPrivateFileMode);
  if (!file) return std::unexpected(io_core_error(file.error()));

  auto fail = [&](protocol::CoreError error) -> std::expected<std::string, protocol::CoreError> {
    (void)(*file)->close();
    (void)root.unlink(temp);
    return std::unexpected(std::move(error));
  };
  if (auto fired = settings_failpoint(steps.write, store.root()); !fired) return fail(fired.error());
  if (auto written = platform::write_all(**file, bytes); !written) return fail(io_core_error(written.error()));
  if (auto fired = settings_failpoint(steps.sync, store.root()); !fired) return fail(fired.error());
  // On disk before the rename publishes it: otherwise a crash could leave
  // the name pointing at an empty or partly written file. A failed fsync is
  // never retried and then trusted.
  if (auto synced = (*file)->sync(); !synced) return fail(io_core_error(synced.error()));
  if (auto closed = (*file)->close(); !closed) return fail(io_core_error(closed.error()));
  return temp;
}

SettingsStatus save_settings_in(const SettingsStore& store, platform::Directory& root,
                                const protocol::LauncherSettings& document) {
  if (auto valid = protocol::validate_settings_document(document); !valid) return valid;
  // `degraded` is left out of the text: it describes a load, not a setting.
  auto new_bytes = protocol::settings_document_text(document);
  if (!new_bytes) return std::unexpected(std::move(new_bytes.error()));
  auto backup_bytes = choose_backup_bytes(root, *new_bytes);
  if (!backup_bytes) return std::unexpected(std::move(backup_bytes.error()));

  // The backup first: once it holds the last usable content, replacing the
  // primary can no longer lose it, whatever happens next.
  auto backup_temp = settings_write_temp(store, root, kBackupTempName, *backup_bytes);
  if (!backup_temp) return std::unexpected(std::move(backup_temp.error()));
  if (auto ok = rename_step(store, root, "backup_rename", *backup_temp, kBackupName); !ok) return ok;

  auto primary_temp = settings_write_temp(store, root, kPrimaryTempName, *new_bytes);
  if (!primary_temp) return std::unexpected(std::move(primary_temp.error()));
  if (auto ok = rename_step(store, root, "primary_rename", *primary_temp, kPrimaryName); !ok) return ok;

  if (auto fired = settings_failpoint("dir_sync", store.root()); !fired) return fired;
  // Both renames live in the directory; until it is synced a crash may bring
  // back the old entries. Callers report success once this returns.
  if (auto synced = root.sync(); !synced) return std::unexpected(io_core_error(synced.error()));
  return {};
}

SettingsStatus settings_save(const SettingsStore& store, const protocol::LauncherSettings& document) {
  if (auto valid = protocol::validate_settings_document(document); !valid) return valid;
  auto root = store.file_system().open_directory(store.root());
  if (!root) return std::unexpected(io_core_error(root.error()));
  return save_settings_in(store, **root, document);
}

SettingsStatus settings_save_locked(const SettingsStore& store, const protocol::LauncherSettings& document) {
  if (auto valid = protocol::validate_settings_document(document); !valid) return valid;
  auto held = HeldSettingsLock::take(store);
  if (!held) return std::unexpected(std::move(held.error()));
  return save_settings_in(store, held->root(), document);
}

}  // namespace launcher_core::settings
