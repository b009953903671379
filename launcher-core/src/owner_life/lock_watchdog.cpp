#include <atomic>
#include <system_error>

#include "async/one_shot.hpp"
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

// The watchdog's looks, one per period: plain timer handlers on the
// runtime's executor, the owner's most frequent wake-up kept as small as
// the look itself. One handler is in flight at a time, so the timer is
// never touched by two threads at once; the task that started them learns
// their end through `ended`, and stops them through `stopped`, which the
// next look heeds.
class Looks : public std::enable_shared_from_this<Looks> {
 public:
  Looks(const asio::any_io_executor& executor, std::weak_ptr<platform::FileLock> lock,
        std::shared_ptr<async::ShutdownSignal> shutdown, std::shared_ptr<server::AuthorityState> authority,
        std::chrono::nanoseconds period)
      : timer_(executor),
        lock_(std::move(lock)),
        shutdown_(std::move(shutdown)),
        authority_(std::move(authority)),
        period_(period) {}
  // The last look's handler owns the looks. When a runtime torn down
  // drops that handler unrun, the task still learns the end here, so its
  // frame, which waits on `ended_`, is released with the runtime.
  ~Looks() { (void)ended_.set(true); }

  void look() {
    if (stopped_.load() || shutdown_->announced()) {
      (void)ended_.set(true);
      return;
    }
    // Compared by device and inode, not merely by existence: a lock file
    // replaced under us is a file another owner can lock.
    if (!lock_still_ours(lock_)) {
      log::warn(kLogTarget, "Owner lock file lost! Fencing owner dispatch.");
      authority_->fence();
      shutdown_->announce();
      (void)ended_.set(true);
      return;
    }
    // A plain wait, not one raced against the shutdown: the shutdown is
    // seen at the next look, one period later.
    timer_.expires_after(period_);
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec) {
        (void)self->ended_.set(true);
        return;
      }
      self->look();
    });
  }

  void stop() { stopped_.store(true); }
  async::OneShot<bool>& ended() { return ended_; }

 private:
  asio::steady_timer timer_;
  std::weak_ptr<platform::FileLock> lock_;
  std::shared_ptr<async::ShutdownSignal> shutdown_;
  std::shared_ptr<server::AuthorityState> authority_;
  std::chrono::nanoseconds period_;
  std::atomic<bool> stopped_{false};
  async::OneShot<bool> ended_;
};

}  // namespace

asio::awaitable<void> lock_watchdog(asio::any_io_executor looks_on, std::weak_ptr<platform::FileLock> lock,
                                    std::shared_ptr<async::ShutdownSignal> shutdown,
                                    std::shared_ptr<server::AuthorityState> authority,
                                    std::chrono::nanoseconds period) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto looks = std::make_shared<Looks>(looks_on, std::move(lock), std::move(shutdown), std::move(authority), period);
  looks->look();
  // Ends with the looks, or at once when this task is aborted; the looks
  // then end at their next turn. The wait holds the looks' end, not the
  // looks: a frame owning what holds its own completion would never be
  // freed if the runtime stopped first.
  auto ending = looks->ended().async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  const std::weak_ptr<Looks> watched = looks;
  looks.reset();
  auto [aborted] = co_await std::move(ending);
  if (!aborted) co_return;
  if (auto still = watched.lock()) still->stop();
}

}  // namespace launcher_core::owner::life
