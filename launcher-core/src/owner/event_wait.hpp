#pragma once
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "owner/event_queue.hpp"

// The Asio form of waiting for a subscription's next event, for the
// connection that drains an `EventReceiver`. Only that code includes this
// header, so the rest of the owner stays free of Asio.
namespace launcher_core::owner {

namespace detail {

// One wait: completes once, either because the receiver became ready or
// because the waiter's cancellation slot was emitted, whichever is first.
template <class Handler>
class ReadyWait {
 public:
  explicit ReadyWait(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}

  // Safe from any thread (a publisher's, or the waiter's own when it
  // cancels). The handler always runs on its own executor, never inline:
  // the publisher holds the owner state's lock when it gets here.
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

}  // namespace detail

// Completes with no error once `receiver.try_next()` has an event or the
// end of the stream to give, or with asio::error::operation_aborted when
// the waiter is cancelled through its cancellation slot (so it composes
// with timers and `||`). `receiver` must outlive the wait. Signature:
// void(std::error_code).
template <class CompletionToken>
auto async_wait_ready(EventReceiver& receiver, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(std::error_code)>(
      [&receiver](auto handler) {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto wait = std::make_shared<detail::ReadyWait<Handler>>(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([wait](asio::cancellation_type) { wait->complete(asio::error::operation_aborted); });
        }
        receiver.when_ready([wait] { wait->complete({}); });
      },
      token);
}

}  // namespace launcher_core::owner
