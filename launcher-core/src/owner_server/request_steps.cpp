#include "owner_server/internal/request_steps.hpp"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <utility>
#include <variant>

#include "api/dev_mode_gate.hpp"
#include "api/request_validation.hpp"
#include "command_table/command_lookup.hpp"
#include "command_table/command_visit.hpp"
#include "owner_server/dispatch.hpp"
#include "owner_server/operation_ids.hpp"
#include "owner_server/request_fingerprint.hpp"

// g++ 12 inlines the frame allocation of one coroutine into its caller and
// then takes Asio's recycling frame allocator, whose delete pairs with its
// own new, for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// No braced temporary appears inside a co_await expression: g++ 12
// destroys such temporaries twice. Errors are built as named values first.
namespace launcher_core::owner_server::internal {

namespace {

using protocol::CoreError;

bool is_dev_command(std::string_view command) { return command.size() > 3 && command.starts_with("dev."); }

OperationOutcome outcome_of(DispatchResult result) {
  if (result) return OperationOutcome{OperationOutcome::Success{std::move(*result)}};
  return OperationOutcome{OperationOutcome::Failure{std::move(result.error())}};
}

// The reply to a request of `row`; the authority learns that it was
// written (or could not be), which may fence it.
asio::awaitable<Next> reply_and_read_on(ConnectionIo& io, const command_table::CommandRow& row,
                                        std::optional<std::string> operation_id, const Reply& reply) {
  const bool written = co_await io.send_reply(std::move(operation_id), reply);
  io.inputs().authority->reply_written(row.name);
  co_return written ? Next::read_on : Next::end;
}

asio::awaitable<Next> refuse_and_read_on(ConnectionIo& io, std::optional<std::string> operation_id, CoreError error) {
  co_return co_await io.send_failure(std::move(operation_id), std::move(error)) ? Next::read_on : Next::end;
}

// A request under an operation id: run it once, replay it to repetitions.
asio::awaitable<Next> serve_admitted(ConnectionIo& io, const owner_state::SharedLease& lease,
                                     const protocol::IpcRequest& request, const command_table::CommandRow& row,
                                     api::DecodedRequest& decoded, const std::string& operation_id,
                                     Fingerprint fingerprint) {
  const ConnectionInputs& inputs = io.inputs();
  auto decision = inputs.admission->admit(row, operation_id, fingerprint);
  if (auto* fresh = std::get_if<AdmissionDecision::New>(&decision.value)) {
    auto result = co_await dispatch_command(inputs, lease, row, std::move(decoded), operation_id);
    // Stopped before an outcome: the ticket goes unfinished, so waiters
    // hear `Cancelled` and the key is free again.
    if (!result) co_return Next::end;
    std::move(fresh->ticket).finish(outcome_of(*result));
    co_return co_await reply_and_read_on(io, row, operation_id, *result);
  }
  if (auto* running = std::get_if<AdmissionDecision::InFlight>(&decision.value)) {
    auto [ec] = co_await running->channel->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return Next::end;
    co_return co_await reply_and_read_on(io, row, operation_id, outcome_reply(*running->channel->get()));
  }
  if (auto* done = std::get_if<AdmissionDecision::Completed>(&decision.value)) {
    co_return co_await reply_and_read_on(io, row, operation_id, outcome_reply(done->outcome));
  }
  CoreError conflict = CoreError::Conflict{
      fmt::format("operation_id '{}' for command '{}' already used with different request parameters", operation_id,
                  request.command)};
  co_return co_await refuse_and_read_on(io, operation_id, std::move(conflict));
}

}  // namespace

asio::awaitable<Next> serve_request(ConnectionIo& io, protocol::IpcRequest request) {
  const ConnectionInputs& inputs = io.inputs();
  const std::optional<std::string>& envelope_id = request.operation_id;

  // An owner that drains for a hand-off admits nothing new: it is about to
  // stop serving, and the client finds the next owner through discovery.
  if (!inputs.authority->held() || !inputs.authority->admitting()) {
    (void)co_await io.send_envelope(authority_lost_error(envelope_id));
    co_return Next::end;
  }
  // Any command so named, known or not, is a dev command.
  if (is_dev_command(request.command) && !inputs.context->is_dev())
    co_return co_await refuse_and_read_on(io, envelope_id, api::dev_command_refused(request.command));
  if (inputs.context->is_readiness_only() && request.command != command_table::SelfUpdateActivationStatus::name) {
    CoreError readiness_only = CoreError::LockError{std::string(protocol::kReadinessOnlyReason)};
    co_return co_await refuse_and_read_on(io, envelope_id, std::move(readiness_only));
  }
  // The one lookup of the request's command: the row goes down from here.
  const auto row = command_table::find_command(request.command);
  if (!row) co_return co_await refuse_and_read_on(io, envelope_id, command_table::unknown_command(request.command));
  auto decoded = api::validate_request_params(*row, request.params);
  if (!decoded) co_return co_await refuse_and_read_on(io, envelope_id, std::move(decoded.error()));
  if (command_table::is_row_of<command_table::Subscribe>(*row))
    co_return co_await serve_subscription(io, envelope_id, std::move(decoded->record<command_table::Subscribe>()));

  const std::optional<std::string> payload_id = payload_operation_id(*row, request.params);
  if (envelope_id && payload_id && *envelope_id != *payload_id) {
    CoreError conflicting = CoreError::InvalidArgument{
        request.command,
        fmt::format("conflicting operation ids: envelope '{}' vs payload '{}'", *envelope_id, *payload_id)};
    co_return co_await refuse_and_read_on(io, envelope_id, std::move(conflicting));
  }
  const std::optional<std::string> effective_id = envelope_id ? envelope_id : payload_id;
  // Operation ids name files and log entries later on: only ids that are
  // safe there are admitted.
  if (effective_id) {
    if (auto refusal = operation_id_refusal(*effective_id)) {
      CoreError unsafe_id = CoreError::InvalidArgument{request.command, *refusal};
      co_return co_await refuse_and_read_on(io, envelope_id, std::move(unsafe_id));
    }
  }

  const Fingerprint fingerprint = request_fingerprint(request.params);
  owner_state::SharedLease lease = owner_state::acquire_authority_lease(inputs.authority);
  if (!lease) {
    (void)co_await io.send_envelope(authority_lost_error(envelope_id));
    co_return Next::end;
  }
  if (effective_id) co_return co_await serve_admitted(io, lease, request, *row, *decoded, *effective_id, fingerprint);

  auto result = co_await dispatch_command(inputs, lease, *row, std::move(*decoded), std::nullopt);
  if (!result) co_return Next::end;
  co_return co_await reply_and_read_on(io, *row, std::nullopt, *result);
}

}  // namespace launcher_core::owner_server::internal
