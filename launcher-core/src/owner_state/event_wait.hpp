#pragma once
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <memory>
#include <system_error>
#include <utility>

#include "async/ready_wait.hpp"
#include "owner_state/event_queue.hpp"

// The Asio form of waiting for a subscription's next event, for the
// connection that drains an `EventReceiver`. Only that code includes this
// header, so the rest of the owner stays free of Asio.
namespace launcher_core::owner_state {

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
        auto wait = std::make_shared<async::ReadyWait<Handler>>(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([wait](asio::cancellation_type) { wait->complete(asio::error::operation_aborted); });
        }
        receiver.when_ready([wait] { wait->complete({}); });
      },
      token);
}

}  // namespace launcher_core::owner_state
