#pragma once
#include <expected>
#include <memory>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "settings/settings_store.hpp"

// `.settings.lock`: the exclusive whole-file lock that serialises the
// read-modify-write cycles of every process on one data root.
namespace launcher_core::settings {

class HeldSettingsLock {
 public:
  // Creates the store root and its missing parents (new directories 0700),
  // opens it, and waits as long as another process holds the lock. The lock
  // file is created 0600 when missing, never truncated, written or removed.
  // Every failure is `CoreError::Io`.
  [[nodiscard]] static std::expected<HeldSettingsLock, protocol::CoreError> take(const SettingsStore& store);

  HeldSettingsLock(HeldSettingsLock&&) noexcept = default;
  HeldSettingsLock& operator=(HeldSettingsLock&&) noexcept = default;
  HeldSettingsLock(const HeldSettingsLock&) = delete;
  HeldSettingsLock& operator=(const HeldSettingsLock&) = delete;
  // Releases the lock (a failure to release is ignored: closing the file
  // drops the lock all the same) and closes the file.
  ~HeldSettingsLock();

  // The store root, opened once and used for every file operation under
  // the lock.
  [[nodiscard]] platform::Directory& root() { return *root_; }

 private:
  HeldSettingsLock(std::unique_ptr<platform::Directory> root, std::unique_ptr<platform::FileLock> lock)
      : root_(std::move(root)), lock_(std::move(lock)) {}

  std::unique_ptr<platform::Directory> root_;
  std::unique_ptr<platform::FileLock> lock_;
};

}  // namespace launcher_core::settings
