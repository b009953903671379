#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "protocol/launcher_settings.hpp"
#include "settings/settings_own_files.hpp"

// The files of the store and how one of them is read. Internal to the
// settings module.
namespace launcher_core::settings {

inline constexpr std::string_view kPrimaryName = "settings.json";
inline constexpr std::string_view kBackupName = "settings.json.bak";
inline constexpr std::string_view kEvidenceName = "settings.json.corrupt";
inline constexpr std::string_view kLockName = ".settings.lock";

inline constexpr std::string_view kLogTarget = "launcher_core::settings";

// The store root as a reader found it: open, missing, or failing to open
// for another reason (which makes every file in it unreadable, not absent).
struct StoreRoot {
  platform::Directory* dir = nullptr;
  std::optional<platform::IoError> open_error;  // set when dir is null and the root exists
};

// What reading one settings file found. Only a file that does not exist is
// absent; a file that exists but cannot be read is kept apart from one whose
// bytes do not make a usable document, because only the latter may be
// replaced without losing something the user had.
struct SettingsFileRead {
  enum class State { absent, unreadable, unusable, usable };
  State state = State::absent;
  std::optional<platform::IoError> io;         // unreadable
  std::optional<protocol::CoreError> problem;  // unusable: Serialization or the validator's error
  std::string bytes;                           // unusable and usable
  protocol::LauncherSettings document;         // usable; `degraded` as found in the file
};

// How each file of the store is reached: `settings.json` through a link
// the user set up, every other file never through one.
[[nodiscard]] SettingsLinks links_of(std::string_view name);

// Reads `name` as one of the user's own files (settings_own_files.hpp:
// regular, at most 4 MiB, owned by this user, written by nobody else;
// `settings.json` followed through links) and checks that it reads as
// `LauncherSettings` and passes `validate_settings_document`. A file that
// fails the ownership check is unreadable, not unusable: it is never
// replaced without a look.
[[nodiscard]] SettingsFileRead read_settings_file(const StoreRoot& root, std::string_view name);

// The bytes of `name` when they are a usable document; nothing when the file
// is absent or unusable; an error when it exists but cannot be read.
[[nodiscard]] platform::IoResult<std::optional<std::string>> read_usable_settings_bytes(platform::Directory& dir,
                                                                                        std::string_view name);

// `CoreError::Io` with the failed operation, its object and the system's text.
[[nodiscard]] protocol::CoreError io_core_error(const platform::IoError& error);

}  // namespace launcher_core::settings
