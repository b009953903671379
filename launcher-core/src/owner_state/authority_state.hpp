#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// The owner's authority: whether it may still serve, and how many admitted
// requests are still at work under it. Every dispatched request holds an
// `AuthorityLease` from before dispatch until its last holder lets go; the
// lease also keeps the owner lock's file handle, so the OS lock outlives
// any work that outlives its reply. Graceful shutdown clears the flag,
// then waits for the count to reach zero.
namespace launcher_core::owner_state {

class AuthorityState;
class AuthorityLease;
using SharedLease = std::shared_ptr<const AuthorityLease>;

// A lease, or null when the authority is gone or the owner lock's handle
// no longer exists. The count is raised before the flag is looked at a
// second time, so a shutdown that clears the flag and then reads the count
// never misses a lease being taken. Takes no lock.
[[nodiscard]] SharedLease acquire_authority_lease(const std::shared_ptr<AuthorityState>& state);

// What follows the fence that waits for a reply: the owner stops, or stops
// and then its road starts again in this process, as a fresh start would
// (for what only an owner that serves nothing yet may settle).
enum class AfterReply : std::uint8_t { stop, start_again };

// One per running owner; built by owner start-up and shared (std::shared_ptr)
// by the server, its connections, the command context (the self-update's
// apply and its hand-off fence it and count its leases) and the lock
// watchdog. Thread-safe: the flags and the count are atomics.
class AuthorityState {
 public:
  // `lock_file` is the owner lock's handle, held strongly by the owner.
  explicit AuthorityState(std::weak_ptr<platform::FileLock> lock_file) : lock_file_(std::move(lock_file)) {}
  AuthorityState(const AuthorityState&) = delete;
  AuthorityState& operator=(const AuthorityState&) = delete;

  // True until fenced; once cleared never set again.
  [[nodiscard]] bool held() const { return held_.load(std::memory_order_seq_cst); }
  // Clears the flag; true for the one call that cleared it.
  bool fence() { return held_.exchange(false, std::memory_order_seq_cst); }

  // A hand-off's drain: from now on no new request is admitted, while those
  // admitted already (the hand-off's own among them) are served to their
  // end. For good: the owner that drains never serves again.
  void fence_admissions() { admitting_.store(false, std::memory_order_seq_cst); }
  [[nodiscard]] bool admitting() const { return admitting_.load(std::memory_order_seq_cst); }

  // Fences the authority once the reply to a request of `command` has been
  // written (or could not be), so that the answer that ends an owner still
  // reaches its client before the owner stops; `after` says whether the
  // owner road then starts again (start_again_requested).
  void fence_after_reply(std::string_view command, AfterReply after = AfterReply::stop);
  // Told by a connection after each reply it wrote for `command`.
  void reply_written(std::string_view command);
  // Whether a fence after reply asked for the owner road to start again
  // once this owner has stopped; read by the road that serves it.
  [[nodiscard]] bool start_again_requested() const { return start_again_.load(std::memory_order_seq_cst); }
  // Leases alive now.
  [[nodiscard]] std::uint64_t leases() const { return leases_.load(std::memory_order_seq_cst); }
  // Held while a cooperative-shutdown request is judged, so that such
  // requests are decided one at a time.
  [[nodiscard]] std::mutex& fence_lock() { return fence_lock_; }

 private:
  friend class AuthorityLease;
  friend SharedLease acquire_authority_lease(const std::shared_ptr<AuthorityState>& state);

  std::weak_ptr<platform::FileLock> lock_file_;
  std::atomic<std::uint64_t> leases_{0};
  std::atomic<bool> held_{true};
  std::atomic<bool> admitting_{true};
  std::atomic<bool> start_again_{false};
  std::mutex fence_lock_;
  std::mutex pending_mutex_;
  std::optional<std::string> fence_pending_for_;  // the command whose reply fences
};

// Counts one in its state's `leases` for as long as it lives, and pins the
// owner lock's handle. Shared: the connection keeps one reference and
// dispatch another, which work outliving the reply may keep.
class AuthorityLease {
 public:
  AuthorityLease(const AuthorityLease&) = delete;
  AuthorityLease& operator=(const AuthorityLease&) = delete;
  ~AuthorityLease();

 private:
  friend SharedLease acquire_authority_lease(const std::shared_ptr<AuthorityState>& state);
  AuthorityLease(std::shared_ptr<AuthorityState> state, std::shared_ptr<platform::FileLock> lock_file)
      : state_(std::move(state)), lock_file_(std::move(lock_file)) {}

  std::shared_ptr<AuthorityState> state_;
  std::shared_ptr<platform::FileLock> lock_file_;
};

}  // namespace launcher_core::owner_state
