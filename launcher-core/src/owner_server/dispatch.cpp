/*
 * Turns an admitted request into its handler's reply. dispatch_command fills a missing operation
 * id, and visit_command picks the command type C from the table row. run_command then binds the
 * handler and its decoded request into a Body and runs it either inline on the connection task or,
 * holding the authority lease, on the blocking pool. to_reply maps the handler's result to JSON
 * data or a CoreError.
 */
#include "owner_server/dispatch.hpp"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "api/request_decoding.hpp"
#include "async/spawn_blocking.hpp"
#include "command_table/command_visit.hpp"
#include "json/json.hpp"

namespace launcher_core::owner_server {

namespace {

using protocol::CoreError;
using Body = std::function<DispatchResult()>;

// The handler's answer as the reply's data.
template <class C, class R>
DispatchResult to_reply(R result) {
  // The health ping's handler returns a verdict, not an expected, so only an accepted verdict
  // yields data, and every other verdict becomes the same InvalidArgument naming the command.
  if constexpr (std::is_same_v<C, command_table::SelfUpdateHealthPing>) {
    if (result == api::PingVerdict::accepted) return json::to_value(typename C::Response{});
    return std::unexpected(CoreError::InvalidArgument{
        std::string(C::name), "health ping rejected: unexpected operation, nonce, build, or process"});
  } else {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_same_v<typename C::Response, command_table::NoReply>) {
      // Such a handler only ever answers an error.
      return json::Value();
    } else {
      return json::to_value(*result);
    }
  }
}

// The call of the command's handler, with its request bound.
template <class C>
Body bind_handler(const ConnectionInputs& inputs, api::DecodedRequest& decoded) {
  // The shared pointers are copied into the closure, so a pool job keeps the context and handlers
  // alive even after the connection is gone.
  auto context = inputs.context;
  auto handlers = inputs.handlers;
  if constexpr (api::TakesParams<C>) {
    // The record is moved out of `decoded` into the closure; `mutable` lets the call move it on
    // into the handler, so a Body can run only once.
    return Body([context, handlers, request = std::move(decoded.record<C>())]() mutable {
      return to_reply<C>(handlers->template get<C>()(*context, std::move(request)));
    });
  } else {
    (void)decoded;
    return Body([context, handlers] { return to_reply<C>(handlers->template get<C>()(*context)); });
  }
}

std::string task_failure_text(const async::TaskError& error) {
  if (error.kind == async::TaskErrorKind::failed) return "handler aborted with a fault: " + error.message;
  return "task cancelled: " + error.message;
}

DispatchResult run_inline(std::string_view command, Body& body) {
  // A failure reported by run_catching becomes an Io error, e.g. "<command> handler failed:
  // handler aborted with a fault: <message>".
  auto result = async::detail::run_catching(body);
  if (result) return std::move(*result);
  return std::unexpected(
      CoreError::Io{fmt::format("{} handler failed: {}", command, task_failure_text(result.error()))});
}

asio::awaitable<std::optional<DispatchResult>> run_on_pool(const ConnectionInputs& inputs, std::string_view command,
                                                           Body body, owner_state::SharedLease lease) {
  auto worker_failed = [command](async::TaskErrorKind kind, std::string why) {
    const std::string text = task_failure_text(async::TaskError{kind, std::move(why)});
    return DispatchResult(std::unexpected(CoreError::Io{fmt::format("{} worker failed: {}", command, text)}));
  };
  // With no pool, nothing is posted and the reply reads "<command> worker failed: task cancelled:
  // no blocking pool".
  if (inputs.blocking_pool == nullptr) co_return worker_failed(async::TaskErrorKind::refused, "no blocking pool");
  // The job owns what the handler needs, the lease included: it outlives
  // this coroutine when the connection goes first.
  auto running = async::spawn_blocking(*inputs.blocking_pool,
                                       [body = std::move(body), lease = std::move(lease)]() mutable { return body(); });
  auto result = co_await std::move(running);
  // A cancelled wait yields none instead of an Io reply, so the caller writes nothing for this
  // request.
  if (!result && result.error().kind == async::TaskErrorKind::cancelled) co_return std::nullopt;
  if (!result) co_return worker_failed(result.error().kind, result.error().message);
  co_return std::move(*result);
}

// `decoded` belongs to the caller's frame, which awaits this one; the
// handler's call takes its record.
template <class C>
asio::awaitable<std::optional<DispatchResult>> run_command(const ConnectionInputs& inputs,
                                                           owner_state::SharedLease lease,
                                                           api::DecodedRequest& decoded) {
  // `subscribe` never reaches a handler here and answers the unknown-command error.
  if constexpr (std::is_same_v<C, command_table::Subscribe>) {
    co_return DispatchResult(std::unexpected(command_table::unknown_command(C::name)));
  } else {
    Body body = bind_handler<C>(inputs, decoded);
    // The table's `runs` field picks the path at compile time. Only the pool path takes the lease;
    // on the inline path the lease is released when this frame ends.
    if constexpr (C::runs == command_table::Runs::connection_task) {
      co_return run_inline(C::name, body);
    } else {
      co_return co_await run_on_pool(inputs, C::name, std::move(body), std::move(lease));
    }
  }
}

// An id the params did not carry: absent, or the empty text of a record
// that keeps it as plain text.
bool lacks_id(const std::optional<std::string>& id) { return !id; }
bool lacks_id(const std::string& id) { return id.empty(); }

}  // namespace

void fill_operation_id(const command_table::CommandRow& row, api::DecodedRequest& request,
                       const std::optional<std::string>& operation_id) {
  // Nothing is filled without a request id, for commands whose params carry no id, or when the
  // params did not come as an object.
  if (!operation_id || !row.operation_id_in_params || !request.keyed()) return;
  command_table::visit_command(row, [&]<class C>(C) {
    if constexpr (C::operation_id_in_params) {
      auto& id = request.record<C>().operation_id;
      // An id the params already carried is kept; a request id "op-7" replaces only an absent or
      // empty one.
      if (lacks_id(id)) id = *operation_id;
    }
  });
}

asio::awaitable<std::optional<DispatchResult>> dispatch_command(const ConnectionInputs& inputs,
                                                                owner_state::SharedLease lease,
                                                                const command_table::CommandRow& row,
                                                                api::DecodedRequest request,
                                                                std::optional<std::string> operation_id) {
  // The fill must come first, because binding the handler moves the record into its closure.
  fill_operation_id(row, request, operation_id);
  // Built apart from the co_await, so that no closure lives in the frame.
  auto run =
      command_table::visit_command(row, [&]<class C>(C) { return run_command<C>(inputs, std::move(lease), request); });
  co_return co_await std::move(run);
}

}  // namespace launcher_core::owner_server
