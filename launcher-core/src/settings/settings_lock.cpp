#include "settings/settings_lock.hpp"

#include "settings/settings_files.hpp"

namespace launcher_core::settings {

std::expected<HeldSettingsLock, protocol::CoreError> HeldSettingsLock::take(const SettingsStore& store) {
  auto& fs = store.file_system();
  if (auto made = fs.create_directories(store.root(), platform::kPrivateDirMode); !made) {
    return std::unexpected(io_core_error(made.error()));
  }
  auto root = fs.open_directory(store.root());
  if (!root) return std::unexpected(io_core_error(root.error()));
  // Blocking and without a time-out: the holders only ever do a load and a
  // save of a small file under it.
  auto lock = (*root)->lock_file(kLockName, platform::LockMode::exclusive, platform::LockWait::wait,
                                 platform::LockCreate::create);
  if (!lock) return std::unexpected(io_core_error(lock.error()));
  return HeldSettingsLock(std::move(*root), std::move(*lock));
}

HeldSettingsLock::~HeldSettingsLock() {
  if (lock_) (void)lock_->release();
}

}  // namespace launcher_core::settings
