// The durable save of `settings.json` through its backup. Each file is
// replaced by the platform's durable write, its two halves run with the
// store's failpoints between the steps, so a test can stop a save at any
// point and check what the files hold.
#include <optional>

#include "platform/durable_write.hpp"
#include "protocol/settings_validation.hpp"
#include "settings/settings_failpoint.hpp"
#include "settings/settings_steps.hpp"

namespace launcher_core::settings {
namespace {

constexpr SettingsFileSteps kBackupSteps{"backup_create", "backup_write", "backup_sync", "backup_rename", {}};
constexpr SettingsFileSteps kPrimarySteps{"primary_create", "primary_write", "primary_sync", "primary_rename",
                                          "dir_sync"};

std::string_view step_of(const SettingsFileSteps& steps, platform::DurableStep step) {
  switch (step) {
    case platform::DurableStep::create:
      return steps.create;
    case platform::DurableStep::write:
      return steps.write;
    case platform::DurableStep::sync:
      return steps.sync;
    case platform::DurableStep::rename:
      return steps.rename;
    case platform::DurableStep::dir_sync:
      return steps.dir_sync;
  }
  return {};
}

// The last usable content `settings.json` had, else the previous usable
// backup, else the new document. A file that exists but cannot be read stops
// the save: choosing another content would throw away the only copy of
// something we could not look at. A backup that is a link is no backup of
// ours: it is never followed, counts as unusable, and the save's rename
// replaces it.
std::expected<std::string, protocol::CoreError> choose_backup_bytes(platform::Directory& root,
                                                                    const std::string& new_bytes) {
  for (std::string_view name : {kPrimaryName, kBackupName}) {
    auto usable = read_usable_settings_bytes(root, name);
    if (!usable && name == kBackupName && usable.error().is_link()) break;
    if (!usable) return std::unexpected(io_core_error(usable.error()));
    if (*usable) return std::move(**usable);
  }
  return new_bytes;
}

}  // namespace

SettingsStatus replace_settings_file(const SettingsStore& store, platform::Directory& dir, std::string_view name,
                                     const SettingsFileSteps& steps, std::string_view bytes) {
  // The failpoint that stopped the write, if one did: its error is the
  // save's, not the platform's word for the stop.
  std::optional<protocol::CoreError> fired;
  const platform::DurableStepGate gate = [&](platform::DurableStep step) {
    const std::string_view name_of_step = step_of(steps, step);
    if (name_of_step.empty()) return true;
    auto passed = settings_failpoint(name_of_step, store.root());
    if (!passed) fired = std::move(passed.error());
    return passed.has_value();
  };
  auto error_of = [&](const platform::IoError& error) {
    return error.stopped() && fired ? *fired : io_core_error(error);
  };

  auto temp = platform::write_durable_temp(dir, name, bytes, platform::kPrivateFileMode, gate);
  if (!temp) return std::unexpected(error_of(temp.error()));
  if (auto published = platform::publish_durable_temp(dir, *temp, name, gate); !published) {
    return std::unexpected(error_of(published.error()));
  }
  return {};
}

SettingsStatus save_settings_in(const SettingsStore& store, platform::Directory& root,
                                const protocol::LauncherSettings& document) {
  if (auto valid = protocol::validate_settings_document(document); !valid) return valid;
  // `degraded` is left out of the text: it describes a load, not a setting.
  auto new_bytes = protocol::settings_document_text(document);
  if (!new_bytes) return std::unexpected(std::move(new_bytes.error()));
  auto backup_bytes = choose_backup_bytes(root, *new_bytes);
  if (!backup_bytes) return std::unexpected(std::move(backup_bytes.error()));

  // The backup first, synced into its directory: once it holds the last
  // usable content, replacing the primary can no longer lose it, whatever
  // happens next.
  if (auto ok = replace_settings_file(store, root, kBackupName, kBackupSteps, *backup_bytes); !ok) return ok;

  // Renamed over `settings.json` itself: a link there is replaced, never
  // written through, so whatever it pointed to stays as it was.
  return replace_settings_file(store, root, kPrimaryName, kPrimarySteps, *new_bytes);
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
