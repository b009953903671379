#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <optional>
#include <system_error>

#include "async/announcement_watch.hpp"
#include "async/one_shot.hpp"
#include "log/log.hpp"
#include "owner_life/internal/background_tasks.hpp"

namespace launcher_core::owner_life {

bool lock_still_ours(const std::weak_ptr<platform::FileLock>& lock) {
  auto held = lock.lock();
  if (!held) return false;
  auto same = held->still_at_path();
  return same && *same;
}

bool look_at_lock(const std::weak_ptr<platform::FileLock>& lock, async::ShutdownSignal& shutdown,
                  owner_state::AuthorityState& authority) {
  // Compared by device and inode, not merely by existence: a lock file
  // replaced under us is a file another owner can lock.
  if (lock_still_ours(lock)) return true;
  // The watchdog and the serve loop both look: whichever fences first
  // says so, once.
  if (authority.fence()) log::warn(kLogTarget, "Owner lock file lost! Fencing owner dispatch.");
  shutdown.announce();
  return false;
}

namespace {

// The watchdog's looks: plain handlers on a strand of the runtime's
// executor, the owner's most frequent wake-up kept as small as the look
// itself. With a folder watch a look follows each change the watch
// reports, and nothing runs in between; without one (the system's watches
// spent) a look comes every period. The task that started them learns
// their end through `ended`, and stops them through `stop`.
class Looks : public std::enable_shared_from_this<Looks> {
 public:
  Looks(const asio::any_io_executor& executor, std::weak_ptr<platform::FileLock> lock,
        std::shared_ptr<async::ShutdownSignal> shutdown, std::shared_ptr<owner_state::AuthorityState> authority,
        std::chrono::nanoseconds period, std::unique_ptr<platform::FolderWatch> watch)
      : strand_(asio::make_strand(executor)),
        timer_(strand_),
        changes_(strand_),
        lock_(std::move(lock)),
        shutdown_(std::move(shutdown)),
        authority_(std::move(authority)),
        period_(period),
        watch_(std::move(watch)) {
    if (watch_) changes_.assign(watch_->readable_descriptor());
  }
  // The last pending handler owns the looks. When a runtime torn down
  // drops that handler unrun, the task still learns the end here, so its
  // frame, which waits on `ended_`, is released with the runtime.
  ~Looks() {
    // The descriptor is the watch's own.
    if (changes_.is_open()) (void)changes_.release();
    (void)ended_.set(true);
  }

  void start() {
    asio::dispatch(strand_, [self = shared_from_this()] {
      // A shutdown ends a wait for a change, which may never come.
      self->on_shutdown_.emplace(*self->shutdown_, self->strand_, [weak = self->weak_from_this()] {
        if (auto looks = weak.lock()) looks->cancel_waits();
      });
      self->look();
    });
  }

  // Any thread.
  void stop() {
    stopped_.store(true);
    asio::post(strand_, [self = shared_from_this()] { self->cancel_waits(); });
  }

  async::OneShot<bool>& ended() { return ended_; }

 private:
  void look() {
    if (stopped_.load() || shutdown_->announced() || !look_at_lock(lock_, *shutdown_, *authority_)) {
      end();
      return;
    }
    if (watch_) {
      wait_for_change();
    } else {
      wait_period();
    }
  }

  void wait_for_change() {
    changes_.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](std::error_code ec) {
      if (ec) {
        self->end();
        return;
      }
      // A watch that cannot be read any more is given up for the period's
      // looks, which need nothing but the path.
      if (auto taken = self->watch_->take_changes(); !taken) self->drop_watch();
      self->look();
    });
  }

  // A plain wait, not one raced against the shutdown: the shutdown cancels
  // it, or is seen at the next look, one period later.
  void wait_period() {
    timer_.expires_after(period_);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec) {
        self->end();
        return;
      }
      self->look();
    });
  }

  void drop_watch() {
    if (changes_.is_open()) (void)changes_.release();
    watch_.reset();
  }

  void cancel_waits() {
    timer_.cancel();
    if (changes_.is_open()) changes_.cancel();
  }

  void end() {
    on_shutdown_.reset();
    (void)ended_.set(true);
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  asio::posix::stream_descriptor changes_;
  std::weak_ptr<platform::FileLock> lock_;
  std::shared_ptr<async::ShutdownSignal> shutdown_;
  std::shared_ptr<owner_state::AuthorityState> authority_;
  std::chrono::nanoseconds period_;
  std::unique_ptr<platform::FolderWatch> watch_;
  std::optional<async::AnnouncementWatch> on_shutdown_;
  std::atomic<bool> stopped_{false};
  async::OneShot<bool> ended_;
};

}  // namespace

asio::awaitable<void> lock_watchdog(asio::any_io_executor looks_on, std::weak_ptr<platform::FileLock> lock,
                                    std::shared_ptr<async::ShutdownSignal> shutdown,
                                    std::shared_ptr<owner_state::AuthorityState> authority,
                                    std::chrono::nanoseconds period, std::unique_ptr<platform::FolderWatch> watch) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto looks = std::make_shared<Looks>(looks_on, std::move(lock), std::move(shutdown), std::move(authority), period,
                                       std::move(watch));
  looks->start();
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

}  // namespace launcher_core::owner_life
