#pragma once
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "owner_client/call.hpp"
#include "runner/runner_options.hpp"

// The two ways an arm calls the owner: one request, or a read that may be
// sent a second time. Both print the payload as this client writes its
// typed form, never the owner's text.
namespace tamctl::runner {

// LockError, IpcError and AuthenticationFailed, from the transport or in
// the owner's answer: what an owner restarted under another endpoint or
// token looks like. A retry-safe read and a subscription attempt refresh
// the discovery record once after one of these and try once more; every
// other error is final at once.
[[nodiscard]] bool calls_for_refresh(const launcher_core::protocol::CoreError& error);

// The payload written again by its record's writer: keys in declaration
// order, undeclared ones gone, defaults filled.
template <class P>
[[nodiscard]] launcher_core::json::Value printed_payload(const P& payload) {
  return launcher_core::json::to_value(payload);
}

// One request of `C` with `request` as params and `operation_id` in the
// envelope; the answer is awaited as long as the command table says. Its
// error is the answer, unchanged; nothing is retried.
template <class C>
[[nodiscard]] asio::awaitable<Answer> call_owner(launcher_core::owner_client::ClientSession& session,
                                                 typename C::Request request = typename C::Request(),
                                                 std::optional<std::string> operation_id = std::nullopt) {
  // Named: g++ 12 can destroy temporaries of a co_await expression twice.
  auto calling = launcher_core::owner_client::call<C>(session, std::move(request), std::move(operation_id));
  auto payload = co_await std::move(calling);
  if (!payload) co_return std::unexpected(payload.error());
  co_return printed_payload(*payload);
}

// A read without params that is sent a second time, after one refresh of
// the session's discovery record, when the first attempt fails as
// `calls_for_refresh` says. A failed refresh is the answer then.
template <class C>
[[nodiscard]] asio::awaitable<Answer> invoke_read(launcher_core::owner_client::ClientSession& session) {
  static_assert(C::retry_safe_read, "only a retry-safe read may be sent twice");
  auto first_call = launcher_core::owner_client::call<C>(session);
  auto payload = co_await std::move(first_call);
  if (!payload && calls_for_refresh(payload.error())) {
    auto refreshing = session.refresh_owner_endpoint();
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) co_return std::unexpected(refreshed.error());
    auto second_call = launcher_core::owner_client::call<C>(session);
    payload = co_await std::move(second_call);
  }
  if (!payload) co_return std::unexpected(payload.error());
  co_return printed_payload(*payload);
}

}  // namespace tamctl::runner
