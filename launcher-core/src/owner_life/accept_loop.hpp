#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "owner_life/live_owner.hpp"
#include "owner_server/connection_inputs.hpp"
#include "protocol/core_error.hpp"

// The owner's front door: a listener on 127.0.0.1 and the loop that serves
// each connection it accepts. Start-up runs it; tests run the same loop
// over a listener of their own.
namespace launcher_core::owner_life {

// A listener on 127.0.0.1:`port` (0: a free port the system picks).
// Failures are `Io` naming the step.
[[nodiscard]] std::expected<asio::ip::tcp::acceptor, protocol::CoreError> open_loopback_acceptor(
    const asio::any_io_executor& executor, std::uint16_t port = 0);

// Permits for the connections served at once.
class ConnectionBudget {
 public:
  explicit ConnectionBudget(std::size_t permits) : permits_(permits), free_(permits) {}
  // Takes a permit without waiting; false when none is free.
  [[nodiscard]] bool try_take() {
    std::size_t free = free_.load();
    while (free > 0) {
      if (free_.compare_exchange_weak(free, free - 1)) return true;
    }
    return false;
  }
  void give_back() { free_.fetch_add(1); }
  // The permits taken now: the connections being served.
  [[nodiscard]] std::size_t taken() const { return permits_ - free_.load(); }

 private:
  std::size_t permits_;
  std::atomic<std::size_t> free_;
};

// Accepts until the shutdown or until this coroutine is stopped; closes
// connections at once while fenced or over budget, and runs each other one
// (Nagle's delay off) as a serve_connection task of `tasks`, from which the
// tasks that have ended are dropped at each accept, with as many runtime
// workers as connections are served at once.
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor acceptor,
                                  std::shared_ptr<const owner_server::ConnectionInputs> inputs,
                                  std::shared_ptr<ConnectionBudget> budget, std::shared_ptr<TaskSet> tasks,
                                  OwnerRuntime runtime);

}  // namespace launcher_core::owner_life
