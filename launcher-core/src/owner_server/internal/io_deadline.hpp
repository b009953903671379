#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "owner_server/connection_inputs.hpp"

// The deadlines of one connection's reads and writes, kept by one timer.
// Only the connection's own files include this header.
//
// A connection does one read or write at a time and almost every one ends
// long before its limit. Racing each against a timer of its own would arm
// and cancel a timer, and hop through two more handlers, for every line;
// instead one timer per connection stays armed, and each wait only writes
// down when it is due. The timer is moved only when it must fire sooner
// than it would; one that fires before the current due time (a later
// limit took over) is put back to that time. When it fires past the due
// time of a wait in progress, it cancels the socket's operations, and the
// wait reports the deadline.
namespace launcher_core::owner_server::internal {

class IoDeadline {
 public:
  struct State;  // what the timer's handler shares with the waits

  // `executor` is the connection's own: the timer's handler and the
  // connection's waits must never run at the same time.
  IoDeadline(const asio::any_io_executor& executor, Socket& socket);
  IoDeadline(const IoDeadline&) = delete;
  IoDeadline& operator=(const IoDeadline&) = delete;
  ~IoDeadline();

  // Runs `op` on the socket within `limit`: its result, or none when the
  // limit passed first, in which case `op` was cancelled. `op` must report
  // failures as values, not exceptions.
  template <class T>
  asio::awaitable<std::optional<T>> within(std::chrono::nanoseconds limit, asio::awaitable<T> op) {
    co_return co_await within(due_after(limit), std::move(op));
  }
  // The same, due at `due`.
  template <class T>
  asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::time_point due, asio::awaitable<T> op) {
    begin(due);
    T result = co_await std::move(op);
    if (end()) co_return std::nullopt;
    co_return std::optional<T>(std::move(result));
  }

 private:
  using Clock = std::chrono::steady_clock;

  [[nodiscard]] static Clock::time_point due_after(std::chrono::nanoseconds limit);
  void begin(Clock::time_point due);
  // Whether the deadline passed during the wait.
  [[nodiscard]] bool end();

  std::shared_ptr<State> state_;
};

}  // namespace launcher_core::owner_server::internal
