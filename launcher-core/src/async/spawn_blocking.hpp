#pragma once
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "async/blocking_pool.hpp"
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

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its
// own executor with the result. `f` cannot be interrupted: cancelling the
// awaiting task takes effect when `f` has returned. A throwing `f` yields
// `failed`; a pool that is shutting down or cannot start a thread yields
// `refused`, and `f` never runs.
template <class F>
asio::awaitable<TaskResult<std::invoke_result_t<F&>>> spawn_blocking(BlockingPool& pool, F f) {
  using Result = TaskResult<std::invoke_result_t<F&>>;
  // The initiation is a named local rather than a temporary inside the
  // co_await expression: g++ 12 destroys such temporaries twice.
  auto initiation = [&pool](auto handler, F body) {
    using Handler = decltype(handler);
    using Guard = asio::executor_work_guard<asio::associated_executor_t<Handler>>;
    // Shared so the handler survives a refused submit and can still be
    // completed with the refusal.
    struct Op {
      F body;
      Handler handler;
      Guard work;
    };
    Guard work(asio::get_associated_executor(handler));
    auto op = std::make_shared<Op>(Op{std::move(body), std::move(handler), std::move(work)});
    auto complete = [](std::shared_ptr<Op> op, Result result) {
      auto ex = op->work.get_executor();
      asio::post(ex, [op = std::move(op), result = std::move(result)]() mutable {
        std::move(op->handler)(std::move(result));
      });
    };
    bool accepted = pool.submit([op, complete] { complete(op, detail::run_catching(op->body)); });
    if (!accepted) {
      complete(std::move(op), std::unexpected(TaskError{TaskErrorKind::refused, "blocking pool refused work"}));
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      std::move(initiation), asio::use_awaitable, std::move(f));
}

}  // namespace launcher_core::async
