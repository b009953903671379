#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/task_error.hpp"

namespace launcher_core::async {

template <class T>
class Task;

template <class T>
Task<T> spawn(asio::any_io_executor executor, asio::awaitable<T> body);

// A handle to a coroutine running on its own strand of the runtime. The
// task runs whether or not anyone joins it; dropping the handle detaches it.
template <class T>
class Task {
 public:
  using Result = TaskResult<T>;

  // Requests cancellation: the task's current (or next) asynchronous wait
  // ends with operation_aborted, which it sees as an exception unless it
  // catches it. Thread-safe; no effect once the task has finished.
  void abort() {
    state_->abort_requested = true;
    asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
  }

  [[nodiscard]] bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value() || state_->delivered;
  }

  // Waits for the task's result: its value, `cancelled` after an abort that
  // ended it, or `failed` with the message of the exception it let escape.
  // A join whose own wait is cancelled (raced against a deadline) resumes
  // with `cancelled` at once and leaves the task running; the task may be
  // joined again then. Join a task at most once otherwise.
  asio::awaitable<Result> join() {
    // Named rather than a temporary inside the co_await expression: g++ 12
    // destroys such temporaries twice.
    auto initiation = [state = state_](auto handler) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto work = asio::make_work_guard(asio::get_associated_executor(handler));
      auto deliver = [handler = std::move(handler), work = std::move(work)](Result r) mutable {
        auto ex = work.get_executor();
        asio::post(ex, [handler = std::move(handler), r = std::move(r)]() mutable {
          asio::get_associated_cancellation_slot(handler).clear();
          std::move(handler)(std::move(r));
        });
      };
      std::unique_lock lock(state->mutex);
      if (state->result) {
        Result r = std::move(*state->result);
        state->result.reset();
        state->delivered = true;
        lock.unlock();
        deliver(std::move(r));
        return;
      }
      state->waiter = std::move(deliver);
      if (slot.is_connected()) {
        slot.assign([weak = std::weak_ptr<State>(state)](asio::cancellation_type) {
          auto s = weak.lock();
          if (!s) return;
          std::move_only_function<void(Result)> waiter;
          {
            std::lock_guard held(s->mutex);
            waiter = std::move(s->waiter);
            s->waiter = nullptr;
          }
          if (waiter) waiter(std::unexpected(TaskError{TaskErrorKind::cancelled, "join cancelled"}));
        });
      }
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(std::move(initiation),
                                                                                          asio::use_awaitable);
  }

 private:
  struct State {
    explicit State(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // touched only on `strand`
    std::atomic<bool> abort_requested{false};
    std::mutex mutex;
    std::optional<Result> result;
    bool delivered = false;
    std::move_only_function<void(Result)> waiter;

    void finish(Result r) {
      std::unique_lock lock(mutex);
      if (waiter) {
        auto w = std::move(waiter);
        waiter = nullptr;
        delivered = true;
        lock.unlock();
        w(std::move(r));
      } else {
        result = std::move(r);
      }
    }
  };

  // Completes the task's state when the coroutine ends. If the runtime drops
  // the coroutine instead (shutdown), it releases the joiner's handler so
  // that the joiner and the state do not keep each other alive.
  class Completion {
   public:
    explicit Completion(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Completion(Completion&&) noexcept = default;
    ~Completion() {
      if (!state_) return;
      std::move_only_function<void(Result)> dropped;
      {
        std::lock_guard lock(state_->mutex);
        dropped = std::move(state_->waiter);
        state_->waiter = nullptr;
      }
    }
    void operator()(std::exception_ptr error, Result value) {
      auto state = std::move(state_);
      if (!error) {
        state->finish(std::move(value));
        return;
      }
      if (state->abort_requested) {
        state->finish(std::unexpected(TaskError{TaskErrorKind::cancelled, "task aborted"}));
        return;
      }
      std::string message = "unknown exception";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
      }
      state->finish(std::unexpected(TaskError{TaskErrorKind::failed, std::move(message)}));
    }

   private:
    std::shared_ptr<State> state_;
  };

  explicit Task(std::shared_ptr<State> s) : state_(std::move(s)) {}
  friend Task spawn<T>(asio::any_io_executor, asio::awaitable<T>);

  std::shared_ptr<State> state_;
};

// Starts `body` on a fresh strand of `executor` and returns its handle.
template <class T>
Task<T> spawn(asio::any_io_executor executor, asio::awaitable<T> body) {
  using Result = TaskResult<T>;
  auto state = std::make_shared<typename Task<T>::State>(std::move(executor));
  typename Task<T>::Completion completion(state);
  auto slot = state->signal.slot();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(state->strand, std::move(body),
                   asio::bind_cancellation_slot(
                       slot, [c = std::move(completion)](std::exception_ptr e) mutable { c(e, Result{}); }));
  } else {
    asio::co_spawn(state->strand, std::move(body),
                   asio::bind_cancellation_slot(slot, [c = std::move(completion)](std::exception_ptr e, T v) mutable {
                     c(e, Result(std::move(v)));
                   }));
  }
  return Task<T>(std::move(state));
}

}  // namespace launcher_core::async
