#pragma once
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "async/task.hpp"

namespace launcher_core::async {

// Joins `task` unless `budget` runs out first: whether the task ended in
// time. A task still running afterwards is left running (and may be joined
// again).
template <class T>
asio::awaitable<bool> joined_within(Task<T>& task, std::chrono::nanoseconds budget) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(budget);
  auto joining = task.join();
  auto woke = co_await (std::move(joining) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  co_return woke.index() == 0;
}

}  // namespace launcher_core::async
