#pragma once
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

// One waiter's completion, run once: by whatever wakes it (a value set, an
// event published) or by its cancellation slot, whichever comes first; the
// later call does nothing. Every wait of this module that any thread may
// end is built on it.
namespace launcher_core::async {

template <class Handler>
class ReadyWait {
 public:
  explicit ReadyWait(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}

  // Safe from any thread (a publisher's, or the waiter's own when it
  // cancels). The handler always runs on its own executor, never inline: a
  // publisher may hold a lock of its own when it gets here.
  void complete(std::error_code ec) {
    std::optional<Handler> handler;
    std::optional<Work> work;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
      work.emplace(std::move(*work_));
      work_.reset();
    }
    auto executor = work->get_executor();
    asio::post(executor, [handler = std::move(*handler), work = std::move(*work), ec]() mutable {
      // On the waiter's executor, where its slot may be touched.
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(ec);
    });
  }

 private:
  using Work = asio::executor_work_guard<asio::associated_executor_t<Handler>>;
  std::mutex mutex_;
  // Keeps the waiter's execution context running while the wait is out.
  std::optional<Work> work_;
  std::optional<Handler> handler_;
};

}  // namespace launcher_core::async
