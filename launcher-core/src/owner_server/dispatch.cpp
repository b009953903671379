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

namespace launcher_core::owner::server {

namespace {

using protocol::CoreError;
using Body = std::function<DispatchResult()>;

// The handler's answer as the reply's data.
template <class C, class R>
DispatchResult to_reply(R result) {
  if constexpr (std::is_same_v<C, command_table::SelfUpdateHealthPing>) {
    if (result == api::PingVerdict::accepted) {
      json::Object accepted;
      accepted.append("status", json::Value("accepted"));
      accepted.append("fenced", json::Value(true));
      return json::Value(std::move(accepted));
    }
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

// The call of the command's handler, with the decoded request bound, or
// the decoder's refusal. The request takes its strings from `params`.
template <class C>
std::expected<Body, CoreError> bind_handler(const ConnectionInputs& inputs, json::Value&& params) {
  auto context = inputs.context;
  auto handlers = inputs.handlers;
  if constexpr (api::TakesParams<C>) {
    auto request = api::decode_params<C>(std::move(params));
    if (!request) return std::unexpected(std::move(request.error()));
    return Body([context, handlers, request = std::move(*request)]() mutable {
      return to_reply<C>(handlers->template get<C>()(*context, std::move(request)));
    });
  } else {
    return Body([context, handlers] { return to_reply<C>(handlers->template get<C>()(*context)); });
  }
}

std::string task_failure_text(const async::TaskError& error) {
  if (error.kind == async::TaskErrorKind::failed) return "handler aborted with a fault: " + error.message;
  return "task cancelled: " + error.message;
}

DispatchResult run_inline(std::string_view command, Body& body) {
  auto result = async::detail::run_catching(body);
  if (result) return std::move(*result);
  return std::unexpected(
      CoreError::Io{fmt::format("{} handler failed: {}", command, task_failure_text(result.error()))});
}

asio::awaitable<std::optional<DispatchResult>> run_on_pool(const ConnectionInputs& inputs, std::string_view command,
                                                           Body body, SharedLease lease) {
  auto worker_failed = [command](async::TaskErrorKind kind, std::string why) {
    const std::string text = task_failure_text(async::TaskError{kind, std::move(why)});
    return DispatchResult(std::unexpected(CoreError::Io{fmt::format("{} worker failed: {}", command, text)}));
  };
  if (inputs.blocking_pool == nullptr) co_return worker_failed(async::TaskErrorKind::refused, "no blocking pool");
  // The job owns what the handler needs, the lease included: it outlives
  // this coroutine when the connection goes first.
  auto running = async::spawn_blocking(*inputs.blocking_pool,
                                       [body = std::move(body), lease = std::move(lease)]() mutable { return body(); });
  auto result = co_await std::move(running);
  if (!result && result.error().kind == async::TaskErrorKind::cancelled) co_return std::nullopt;
  if (!result) co_return worker_failed(result.error().kind, result.error().message);
  co_return std::move(*result);
}

// `params` belongs to the caller's frame, which awaits this one; the
// decoded request takes its strings.
template <class C>
asio::awaitable<std::optional<DispatchResult>> run_command(const ConnectionInputs& inputs, SharedLease lease,
                                                           json::Value& params) {
  if constexpr (std::is_same_v<C, command_table::Subscribe>) {
    co_return DispatchResult(std::unexpected(command_table::unknown_command(C::name)));
  } else {
    auto body = bind_handler<C>(inputs, std::move(params));
    if (!body) co_return DispatchResult(std::unexpected(std::move(body.error())));
    if constexpr (C::runs == command_table::Runs::connection_task) {
      co_return run_inline(C::name, *body);
    } else {
      co_return co_await run_on_pool(inputs, C::name, std::move(*body), std::move(lease));
    }
  }
}

}  // namespace

void insert_operation_id(std::string_view command, json::Value& params,
                         const std::optional<std::string>& operation_id) {
  if (const auto row = command_table::find_command(command)) insert_operation_id(*row, params, operation_id);
}

void insert_operation_id(const command_table::CommandRow& row, json::Value& params,
                         const std::optional<std::string>& operation_id) {
  if (!operation_id || !row.operation_id_in_params) return;
  json::Object* object = params.if_object();
  if (object == nullptr) return;
  const json::Value* member = object->find("operation_id");
  if (member != nullptr && member->if_string() != nullptr) return;
  object->insert_or_assign("operation_id", json::Value(*operation_id));
}

asio::awaitable<std::optional<DispatchResult>> dispatch_command(const ConnectionInputs& inputs, SharedLease lease,
                                                                const command_table::CommandRow& row,
                                                                json::Value params,
                                                                std::optional<std::string> operation_id) {
  insert_operation_id(row, params, operation_id);
  // Built apart from the co_await, so that no closure lives in the frame.
  auto run =
      command_table::visit_command(row, [&]<class C>(C) { return run_command<C>(inputs, std::move(lease), params); });
  co_return co_await std::move(run);
}

}  // namespace launcher_core::owner::server
