#include "owner_state/owner_lock.hpp"

#include <fmt/format.h>

#include "owner_state/data_root_check.hpp"
#include "platform/file_system.hpp"

namespace launcher_core::owner_state {

using protocol::io_failure;

std::expected<OwnerLock, CoreError> acquire_owner_lock(platform::FileSystem& fs, const std::string& data_root) {
  // Whoever else may write the root could replace the lock file under us:
  // such a root is refused before anything in it is created or read.
  auto root = check_data_root(fs, data_root);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string lock_path = (*root)->child_path(kOwnerLockFileName);

  // Opened with O_NOFOLLOW and checked through the handle: there is no
  // window between a check and the open for a link to slip in.
  auto lock = (*root)->lock_file(kOwnerLockFileName, platform::LockMode::exclusive, platform::LockWait::no_wait);
  if (!lock) {
    const platform::IoError& error = lock.error();
    if (error.is_link()) return io_failure(fmt::format("symlink rejected for security at {}", lock_path));
    // A second name means the file is shared with whatever that name
    // belongs to: the lock would sit on another file's inode, which its own
    // users could hold or replace unaware of us.
    if (error.is_hard_link()) return io_failure(fmt::format("hard link rejected for security at {}", lock_path));
    // Opening (or checking what was opened) failed: the system's text alone.
    if (!error.while_locking()) return io_failure(error.reason());
    if (error.contended()) {
      return std::unexpected(CoreError(CoreError::LockError{
          fmt::format("owner lock on {} held by another process: {}", lock_path, error.reason())}));
    }
    return io_failure(fmt::format("failed to acquire owner lock on {}: {}", lock_path, error.reason()));
  }
  return OwnerLock{lock_path, std::shared_ptr<platform::FileLock>(std::move(*lock))};
}

std::expected<std::optional<OwnerLock>, CoreError> try_acquire_owner_lock(platform::FileSystem& fs,
                                                                          const std::string& data_root) {
  auto lock = acquire_owner_lock(fs, data_root);
  if (lock) return std::optional<OwnerLock>(std::move(*lock));
  if (lock.error().is<CoreError::LockError>()) return std::optional<OwnerLock>();
  return std::unexpected(lock.error());
}

std::expected<OwnerLock, CoreError> acquire_owner_lock_retry(platform::FileSystem& fs, const std::string& data_root,
                                                             LockRetryTiming timing, platform::Clock& clock) {
  const auto start = clock.now_steady();
  for (;;) {
    auto lock = acquire_owner_lock(fs, data_root);
    if (lock || !lock.error().is<CoreError::LockError>()) return lock;
    // The last attempt starts before the window closes; the first always
    // happens, even with an empty window.
    if (clock.now_steady() - start >= timing.window) return lock;
    clock.sleep_for(timing.pause);
  }
}

std::expected<void, CoreError> release_owner_lock(const OwnerLock& lock) {
  if (!lock.file) return io_failure("owner lock release failed: no lock handle");
  if (auto released = lock.file->release(); !released) {
    return io_failure(fmt::format("owner lock release failed: {}", released.error().reason()));
  }
  return {};
}

}  // namespace launcher_core::owner_state
