// Temporary files of saves that were killed half way.
#include <fmt/format.h>

#include <array>

#include "log/log.hpp"
#include "platform/durable_write.hpp"
#include "platform/owner_only.hpp"
#include "settings/settings_steps.hpp"

namespace launcher_core::settings {
namespace {

// The files a save replaces in the root, whose temporary files
// ("<name>.tmp.<uuid>") a killed save leaves behind.
constexpr std::array<std::string_view, 2> kSavedNames = {kPrimaryName, kBackupName};

bool is_stale_temp_name(std::string_view entry) {
  for (std::string_view name : kSavedNames) {
    if (platform::is_durable_temp_name(entry, name)) return true;
  }
  return false;
}

void warn(const platform::IoError& error) {
  log::warn(kLogTarget, fmt::format("Could not remove a stale settings temporary file: {}", error.message()));
}

}  // namespace

void remove_stale_settings_temps(platform::Directory& root) {
  auto names = root.list();
  if (!names) return warn(names.error());
  for (const std::string& entry : *names) {
    if (!is_stale_temp_name(entry)) continue;
    auto info = root.stat(entry);
    if (!info) {
      if (!info.error().not_found()) warn(info.error());
      continue;
    }
    // Only our own plain files: a directory, a link or another user's file
    // under such a name is not a temporary file of ours, and stays.
    if (info->kind != platform::EntryKind::regular) continue;
    if (!platform::require_own(*info, "remove", root.child_path(entry))) continue;
    if (auto removed = root.unlink(entry); !removed && !removed.error().not_found()) warn(removed.error());
  }
}

}  // namespace launcher_core::settings
