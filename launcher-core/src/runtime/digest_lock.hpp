#pragma once
#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "runtime/runtime_operation.hpp"
#include "runtime/runtime_store.hpp"

namespace launcher_core::runtime {

// Both locks of one runtime digest, held together: the store's in-process
// flag and the lock file `<digest>.lock` beneath the cache root. Leaving
// releases the lock file first (its handle closed; the file stays), then
// the flag.
class DigestLock {
 public:
  DigestLock(std::shared_ptr<std::atomic<bool>> flag, std::unique_ptr<platform::FileLock> file)
      : flag_(std::move(flag)), file_(std::move(file)) {}
  DigestLock(DigestLock&&) noexcept = default;
  DigestLock& operator=(DigestLock&&) = delete;
  DigestLock(const DigestLock&) = delete;
  DigestLock& operator=(const DigestLock&) = delete;
  ~DigestLock();

  // Adds the lock file's lock to the in-process one already held.
  void attach(std::unique_ptr<platform::FileLock> file) { file_ = std::move(file); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::unique_ptr<platform::FileLock> file_;
};

// Takes the in-process lock of `digest` (shared by every copy of the
// store), then an exclusive flock on `<digest>.lock` opened beneath the held
// cache root (created when missing, never followed as a link), so
// reconciles of one digest run one at a time in this process and across
// processes. Each wait re-checks the operation's cancel flag every
// `lock_poll` and never times out by itself: `Cancelled` {operation_id}
// with no lock held. `Io` "runtime digest lock open failed: {}" when the
// file cannot be opened, `LockError` "runtime digest lock failed: {}" when
// it cannot be locked for another reason than another holder.
[[nodiscard]] asio::awaitable<RuntimeResult<DigestLock>> acquire_digest_lock(const RuntimeStore& store,
                                                                             const cap_dir::CapDir& cache_root,
                                                                             std::string_view digest,
                                                                             const RuntimeOperation& operation);

}  // namespace launcher_core::runtime
