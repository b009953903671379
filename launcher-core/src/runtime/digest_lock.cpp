/*
 * Acquires a digest's two locks in a fixed order and polls rather than blocks. It first takes the
 * store's shared atomic flag by compare-exchange, then a non-blocking exclusive lock file. Between
 * tries it sleeps on an asio timer so the executor stays free. One DigestLock guard owns both
 * releases from the moment the flag is won.
 */
#include "runtime/digest_lock.hpp"

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace launcher_core::runtime {
namespace {

CoreError lock_wait_cancelled(const RuntimeOperation& operation) {
  return CoreError::Cancelled{operation.operation_id};
}

asio::awaitable<void> lock_pause(std::chrono::milliseconds how_long) {
  asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// The file lock goes before the flag is cleared, so a waiter in this process that wins the flag
// never races this guard's handle. A moved-from guard holds null pointers and releases nothing.
DigestLock::~DigestLock() {
  file_.reset();
  if (flag_) flag_->store(false, std::memory_order_release);
}

asio::awaitable<RuntimeResult<DigestLock>> acquire_digest_lock(const RuntimeStore& store,
                                                               const cap_dir::CapDir& cache_root,
                                                               std::string_view digest,
                                                               const RuntimeOperation& operation) {
  const auto poll = store.timings().lock_poll;
  auto flag = store.digest_locks().entry(std::string(digest));
  for (;;) {
    if (operation.cancelled()) co_return std::unexpected(lock_wait_cancelled(operation));
    bool expected = false;
    // Only one caller can flip false to true. A loser finds `expected` overwritten with true, so
    // it is declared afresh on each pass.
    if (flag->compare_exchange_strong(expected, true, std::memory_order_acquire)) break;
    co_await lock_pause(poll);
  }
  // From here the flag is ours: a failure gives it back through the guard.
  DigestLock held(std::move(flag), nullptr);
  const std::string name = runtime_lock_name(digest);
  for (;;) {
    if (operation.cancelled()) co_return std::unexpected(lock_wait_cancelled(operation));
    // `no_wait` keeps the coroutine from blocking its thread; a contended lock is retried after
    // `lock_pause` below.
    auto file = cache_root.handle().lock_file(name, platform::LockMode::exclusive, platform::LockWait::no_wait,
                                              platform::LockCreate::create);
    if (file) {
      held.attach(std::move(*file));
      // Moving `held` out leaves the local guard empty, so its destructor does not clear the flag
      // just won.
      co_return std::move(held);
    }
    // Only contention loops. An error outside locking (opening) is `Io`, and any other locking
    // error is `LockError`; either way the guard gives the flag back.
    if (!file.error().while_locking()) {
      co_return protocol::io_failure(fmt::format("runtime digest lock open failed: {}", file.error().message()));
    }
    if (!file.error().contended()) {
      co_return std::unexpected(
          CoreError(CoreError::LockError{fmt::format("runtime digest lock failed: {}", file.error().message())}));
    }
    co_await lock_pause(poll);
  }
}

}  // namespace launcher_core::runtime
