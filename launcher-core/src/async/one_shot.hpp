#pragma once
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async/ready_wait.hpp"

// A value set once and awaited by any number of coroutines on any threads:
// the outcome of an admitted operation that later requests wait for, the
// result of a handler running on the blocking pool, the owner's shutdown
// announcement. A wait honours its cancellation slot, so a coroutine that
// is stopped, or that races the wait against a timer or a socket read,
// leaves it at once; a cancelled wait leaves nothing behind.
namespace launcher_core::async {

template <class T>
class OneShot {
 public:
  // Sets the value and wakes every waiter; false (and nothing changes)
  // when it was set already. Any thread.
  bool set(T value) {
    std::unordered_map<std::uint64_t, Completion> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return false;
      state_->value.emplace(std::move(value));
      woken.swap(state_->waiters);
    }
    for (auto& [id, complete] : woken) complete(std::error_code{});
    return true;
  }

  [[nodiscard]] bool is_set() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

  // A copy of the value, or none before it is set.
  [[nodiscard]] std::optional<T> get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Completes with no error once the value is set (at once when it is),
  // or with asio::error::operation_aborted when the waiter's cancellation
  // slot is emitted first. The completion runs on the waiter's executor,
  // never inside set(). Signature: void(std::error_code).
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(std::error_code)>(
        [state = state_](auto handler) { start_wait(state, std::move(handler)); }, token);
  }

 private:
  using Completion = std::function<void(std::error_code)>;

  struct State {
    std::mutex mutex;
    std::optional<T> value;
    std::uint64_t next_waiter = 0;
    std::unordered_map<std::uint64_t, Completion> waiters;
  };

  template <class Handler>
  static void start_wait(const std::shared_ptr<State>& state, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // Shared so that both the waiter list and the cancellation slot can
    // hold the one completion; whichever comes first runs it.
    auto pending = std::make_shared<ReadyWait<Handler>>(std::move(handler));
    Completion complete = [pending](std::error_code ec) { pending->complete(ec); };

    // The slot is assigned before the waiter can be found by set(): a
    // completion posted by set() clears the slot, possibly on another
    // thread, and must not meet the assignment.
    std::uint64_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      id = state->next_waiter++;
    }
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(state), id, complete](asio::cancellation_type) {
        if (auto s = weak.lock()) {
          std::lock_guard lock(s->mutex);
          s->waiters.erase(id);
        }
        complete(asio::error::operation_aborted);
      });
    }
    {
      std::lock_guard lock(state->mutex);
      if (!state->value) {
        state->waiters.emplace(id, std::move(complete));
        return;
      }
    }
    complete(std::error_code{});
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace launcher_core::async
