#pragma once
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "async/blocking_pool.hpp"
#include "async/one_shot.hpp"
#include "async/task_error.hpp"

namespace launcher_core::async {

namespace detail {

template <class R>
using BlockingValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class F>
TaskResult<std::invoke_result_t<F&>> run_catching(F& f) {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return std::unexpected(TaskError{TaskErrorKind::failed, e.what()});
  } catch (...) {
    return std::unexpected(TaskError{TaskErrorKind::failed, "unknown exception"});
  }
}

}  // namespace detail

// The one way to run blocking work from a coroutine: runs `f` on the
// blocking pool and resumes the awaiting coroutine on its own executor with
// the result. A throwing `f` yields `failed`; a pool that is shutting down
// or cannot start a thread yields `refused`, and `f` never runs. The wait
// honours its cancellation slot: a cancelled waiter resumes at once with
// `cancelled`, while `f`, which cannot be interrupted, runs on to its end
// on the pool and owns what it captured until then.
template <class F>
asio::awaitable<TaskResult<std::invoke_result_t<F&>>> spawn_blocking(BlockingPool& pool, F f) {
  using Result = TaskResult<std::invoke_result_t<F&>>;
  // The job's result is moved to the waiter, never copied (a reply may be
  // a large document): the job writes it before it sets `done`, and the
  // waiter reads it only once woken by that. A waiter that left first
  // never reads it; the job, which shares it, still owns it.
  struct Shared {
    std::optional<Result> result;
    OneShot<bool> done;
  };
  auto shared = std::make_shared<Shared>();
  const bool accepted = pool.submit([shared, body = std::move(f)]() mutable {
    shared->result.emplace(detail::run_catching(body));
    (void)shared->done.set(true);
  });
  if (!accepted) co_return std::unexpected(TaskError{TaskErrorKind::refused, "blocking pool refused work"});
  // Named rather than a temporary inside the co_await expression: g++ 12
  // destroys such temporaries twice.
  auto waiting = shared->done.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(waiting);
  if (ec) co_return std::unexpected(TaskError{TaskErrorKind::cancelled, "the wait for blocking work was cancelled"});
  co_return std::move(*shared->result);
}

}  // namespace launcher_core::async
