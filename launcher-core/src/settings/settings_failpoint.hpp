#pragma once
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"

// The save's test seam: a process-wide list of armed (step, store root)
// pairs, guarded by a mutex. Nothing in the program arms one; a test does,
// to make one step of a save fail before it does its own work.
namespace launcher_core::settings {

// The steps of `settings_save` that can be made to fail, in the order a
// save runs them.
inline constexpr std::array<std::string_view, 9> kSettingsSaveSteps = {
    "backup_create", "backup_write", "backup_sync",    "backup_rename", "primary_create",
    "primary_write", "primary_sync", "primary_rename", "dir_sync",
};

// Fails `step` of every save into `root` (roots compared component by
// component) until disarmed.
void arm_settings_failpoint(std::string_view step, std::string_view root);
void disarm_settings_failpoint(std::string_view step, std::string_view root);
void clear_settings_failpoints();

// Passes unless (step, root) is armed; then fails with `CoreError::Io`
// "settings durability failpoint '<step>'".
[[nodiscard]] std::expected<void, protocol::CoreError> settings_failpoint(std::string_view step, std::string_view root);

// Arms one failpoint for the life of the object.
class ScopedSettingsFailpoint {
 public:
  ScopedSettingsFailpoint(std::string_view step, std::string_view root);
  ScopedSettingsFailpoint(const ScopedSettingsFailpoint&) = delete;
  ScopedSettingsFailpoint& operator=(const ScopedSettingsFailpoint&) = delete;
  ~ScopedSettingsFailpoint();

 private:
  std::string step_;
  std::string root_;
};

}  // namespace launcher_core::settings
