#pragma once
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

namespace launcher_core::ipc {

// Runs `op` under a time limit: its result, or none when the limit passed
// first, in which case `op` is cancelled (its pending wait ends with
// operation_aborted). `op` must report failures as values, not exceptions.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::nanoseconds limit, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

}  // namespace launcher_core::ipc
