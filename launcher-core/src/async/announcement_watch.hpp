#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "async/shutdown_signal.hpp"

// Runs an action once a shutdown signal is announced, for the whole life of
// a loop: the loop waits on its own timer or socket alone, and the action
// (cancelling that timer or socket) ends the wait. Racing the announcement
// against every wait instead would cost a waiter, two more tasks and a
// cancellation per turn of the loop.
namespace launcher_core::async {

class AnnouncementWatch {
 public:
  // `executor` is the loop's own: the action never runs at the same time
  // as the loop, so a loop that looks at the announcement and starts its
  // wait in one step cannot miss it. Construct and destroy the watch there.
  AnnouncementWatch(ShutdownSignal& signal, const asio::any_io_executor& executor, std::function<void()> action)
      : state_(std::make_shared<State>(std::move(action))) {
    // The handler keeps the state, and with it the signal its slot lives in.
    signal.async_wait(asio::bind_cancellation_slot(state_->withdraw.slot(),
                                                   asio::bind_executor(executor, [state = state_](std::error_code ec) {
                                                     if (!ec && state->action) state->action();
                                                   })));
  }
  AnnouncementWatch(const AnnouncementWatch&) = delete;
  AnnouncementWatch& operator=(const AnnouncementWatch&) = delete;
  // Withdraws the wait; the action no longer runs.
  ~AnnouncementWatch() {
    state_->action = nullptr;
    state_->withdraw.emit(asio::cancellation_type::terminal);
  }

 private:
  struct State {
    explicit State(std::function<void()> a) : action(std::move(a)) {}
    std::function<void()> action;  // none once the watch has ended
    asio::cancellation_signal withdraw;
  };
  std::shared_ptr<State> state_;
};

}  // namespace launcher_core::async
