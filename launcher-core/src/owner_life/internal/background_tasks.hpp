#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "async/pause_for.hpp"
#include "owner_life/live_owner.hpp"
#include "platform/folder_watch.hpp"

// The owner's background tasks, started by owner_server_start and the
// background schedule; only the owner life's own files include this.
namespace launcher_core::owner_life {

inline constexpr std::string_view kLogTarget = "launcher_core::owner::server";

using async::pause_for;

// Waits `period` on `timer` for a task that repeats until the shutdown:
// true when the period ran out, false when the shutdown was announced or
// the task cancelled first.
inline asio::awaitable<bool> wait_period(asio::steady_timer& timer, async::ShutdownSignal& shutdown,
                                         std::chrono::nanoseconds period) {
  using namespace asio::experimental::awaitable_operators;
  using asio::experimental::as_tuple;
  timer.expires_after(period);
  auto woke =
      co_await (timer.async_wait(as_tuple(asio::use_awaitable)) || shutdown.async_wait(as_tuple(asio::use_awaitable)));
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return false;
  co_return woke.index() == 0 && !shutdown.announced();
}

// Whether the path still names the file this owner locked (same device and
// inode). Any failure to tell counts as loss: an owner that cannot see its
// lock cannot know that nobody else holds one.
[[nodiscard]] bool lock_still_ours(const std::weak_ptr<platform::FileLock>& lock);

// One look at the lock: true while it is ours; on its loss, fences the
// authority (logging the loss if this look fenced it), announces the
// shutdown and answers false.
bool look_at_lock(const std::weak_ptr<platform::FileLock>& lock, async::ShutdownSignal& shutdown,
                  owner_state::AuthorityState& authority);

// Looks at the lock file at once, then after every change `watch` reports
// in the data root or above it (a removal, a replacement, a rename), or,
// without a watch, every `period`; once the path no longer names the
// locked file (removed, replaced, or unreadable), fences the authority,
// announces the shutdown and ends. Ends on the shutdown too, and at once
// when aborted. What no watch reports (a link above the root retargeted,
// a mount, a folder above made unreadable) the serve loop's own look at
// each of its ticks finds. The looks run on `looks_on` (the runtime's
// executor), apart from the task that awaits them.
asio::awaitable<void> lock_watchdog(asio::any_io_executor looks_on, std::weak_ptr<platform::FileLock> lock,
                                    std::shared_ptr<async::ShutdownSignal> shutdown,
                                    std::shared_ptr<owner_state::AuthorityState> authority,
                                    std::chrono::nanoseconds period, std::unique_ptr<platform::FolderWatch> watch);

}  // namespace launcher_core::owner_life
