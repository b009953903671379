#include "log/log.hpp"
#include "owner_life/internal/background_tasks.hpp"

namespace launcher_core::owner::life {

namespace {

// Whether the path still names the file this owner locked. Any failure to
// tell counts as loss: an owner that cannot see its lock cannot know that
// nobody else holds one.
bool lock_still_ours(const std::weak_ptr<platform::FileLock>& lock) {
  auto held = lock.lock();
  if (!held) return false;
  auto same = held->still_at_path();
  return same && *same;
}

}  // namespace

asio::awaitable<void> lock_watchdog(std::weak_ptr<platform::FileLock> lock,
                                    std::shared_ptr<async::ShutdownSignal> shutdown,
                                    std::shared_ptr<server::AuthorityState> authority,
                                    std::chrono::nanoseconds period) {
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (shutdown->announced()) co_return;
    // Compared by device and inode, not merely by existence: a lock file
    // replaced under us is a file another owner can lock.
    if (!lock_still_ours(lock)) {
      log::warn(kLogTarget, "Owner lock file lost! Fencing owner dispatch.");
      authority->fence();
      shutdown->announce();
      co_return;
    }
    // A plain wait, not one raced against the shutdown: this is the
    // owner's most frequent wake-up, and the shutdown is seen at the next
    // check, one period later. An abort cancels the wait at once.
    timer.expires_after(period);
    auto [waited] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (waited) co_return;
  }
}

}  // namespace launcher_core::owner::life
