#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::owner_state {

// At most one process owns a data root: the one holding an exclusive flock
// on "<root>/owner.lock" for its whole life. The file is never written,
// truncated or removed by us; any existing content serves.

inline constexpr std::string_view kOwnerLockFileName = "owner.lock";

// Failures are one of two CoreError variants: `LockError` when another
// process holds the lock, `Io` for everything else.
using protocol::CoreError;

// A held owner lock. The lock belongs to the open handle, which is shared:
// copies (the running owner, each admitted operation's authority lease)
// keep it locked until the last one goes or release_owner_lock unlocks it.
struct OwnerLock {
  std::string lock_path;
  std::shared_ptr<platform::FileLock> file;
};

// The running owner's lock where the self-update's apply reaches it:
// graceful shutdown empties it at its very end, and a hand-off may release
// or drop it, each through the same mutex. Built by owner start-up.
struct OwnerLockSlot {
  std::mutex mutex;
  std::optional<OwnerLock> lock;
};

// How long acquire_owner_lock_retry keeps trying, and how long it sleeps
// between attempts.
struct LockRetryTiming {
  std::chrono::nanoseconds window = std::chrono::milliseconds{250};
  std::chrono::nanoseconds pause = std::chrono::milliseconds{1};
};

// One attempt. Checks the data root first (data_root_check.hpp): a missing
// root is created owner-only, an existing one keeps its mode and is refused
// when it is another user's or group or others may write it. The lock file is opened
// without following a link and checked through the open handle, so a link
// planted there is refused and its target never touched, and so is a file
// with a second name (a hard link): "hard link rejected for security at
// <lock path>".
[[nodiscard]] std::expected<OwnerLock, CoreError> acquire_owner_lock(platform::FileSystem& fs,
                                                                     const std::string& data_root);

// One attempt; a lock held elsewhere is "not acquired" (none), every other
// failure is returned.
[[nodiscard]] std::expected<std::optional<OwnerLock>, CoreError> try_acquire_owner_lock(platform::FileSystem& fs,
                                                                                        const std::string& data_root);

// Attempts until acquired, or until an attempt fails for another reason
// than contention, or until `timing.window` has passed on `clock` since the
// first attempt (the last LockError is then returned). Sleeps the calling
// thread through `clock` between attempts.
[[nodiscard]] std::expected<OwnerLock, CoreError> acquire_owner_lock_retry(platform::FileSystem& fs,
                                                                           const std::string& data_root,
                                                                           LockRetryTiming timing,
                                                                           platform::Clock& clock);

// Unlocks without closing the handle; others may take the lock afterwards.
[[nodiscard]] std::expected<void, CoreError> release_owner_lock(const OwnerLock& lock);

}  // namespace launcher_core::owner_state
