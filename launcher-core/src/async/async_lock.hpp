#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace launcher_core::async {

// A lock for coroutines: a waiter suspends instead of blocking its thread,
// so a holder may keep it across awaits (a whole round trip). One holder at
// a time; waiters are admitted in arrival order. Any thread may lock and
// unlock. The lock is one token in a channel of one: taking the token locks,
// putting it back unlocks.
class AsyncLock {
 public:
  explicit AsyncLock(asio::any_io_executor executor) : token_(std::make_shared<Channel>(std::move(executor), 1)) {
    token_->try_send(asio::error_code{}, true);
  }

  // Holds the lock until destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : token_(std::move(other.token_)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (token_) token_->try_send(asio::error_code{}, true);
    }

   private:
    friend class AsyncLock;
    // The token is a bool: a channel of bare error codes does not compile
    // in this Asio.
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    explicit Guard(std::shared_ptr<Channel> token) : token_(std::move(token)) {}
    std::shared_ptr<Channel> token_;
  };

  // Waits for the lock. A waiter that is cancelled never holds it.
  [[nodiscard]] asio::awaitable<Guard> lock() {
    co_await token_->async_receive(asio::use_awaitable);
    co_return Guard(token_);
  }

 private:
  using Channel = Guard::Channel;
  std::shared_ptr<Channel> token_;
};

}  // namespace launcher_core::async
