#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/ipc_info.hpp"
#include "json/value.hpp"
#include "owner_client/client_limits.hpp"
#include "protocol/core_error.hpp"
#include "protocol/core_error_json.hpp"
#include "protocol/envelopes.hpp"

// One request and its answer over a connection of its own: connect, prove,
// write the request line, read the answer line, close. Nothing is retried
// here; a caller retries with a newer record.
namespace launcher_core::owner_client {

using discovery::IpcInfo;
using protocol::CoreError;

// How long a client waits for an answer; none: as long as it takes.
using AnswerLimit = std::optional<std::chrono::nanoseconds>;

// A present `data` or `error` passes; an absent (or null) one becomes a
// fixed IpcError: "Successful response missing payload", "Failed response
// missing error details", "Subscription refused".
template <class P>
[[nodiscard]] std::expected<P, CoreError> require_payload(std::optional<P> data);
[[nodiscard]] CoreError require_error_details(std::optional<CoreError> error);
[[nodiscard]] CoreError require_subscription_accepted(std::optional<CoreError> error);

// The request line: {"auth_token","operation_id","command","params"} and
// "\n", with the record's token and `operation_id` null when absent.
[[nodiscard]] std::string request_line(const IpcInfo& record, std::string_view command, const json::Value& params,
                                       const std::optional<std::string>& operation_id);

// Connects (connect_owner), writes the request line within
// `timeouts.request_write` and reads the answer line within `answer`.
// Returns the line undecoded. Connection failures are connect_owner's;
// then IpcError "IPC write timed out", "Owner response timed out", "Owner
// closed connection before sending response"; write and read failures of
// the system are `Io`; an answer over kAnswerLineLimit is `Serialization`.
// `written`, when given, is called once the request line is out, before
// the answer is awaited: from then on the owner may be working on it.
[[nodiscard]] asio::awaitable<std::expected<std::string, CoreError>> exchange_once(
    const IpcInfo& record, std::string_view command, const json::Value& params,
    const std::optional<std::string>& operation_id, AnswerLimit answer, const ClientTimeouts& timeouts,
    std::function<void()> written = {});

// The payload of an answer line read as an envelope of `P`: `Serialization`
// with the reader's text when the line is no such envelope; the payload of
// a success (require_payload); the owner's error, unchanged, of a failure
// (require_error_details). The envelope's `operation_id` is not compared.
template <class P>
[[nodiscard]] std::expected<P, CoreError> decode_answer(std::string_view line) {
  auto envelope = protocol::read_response<P>(line);
  if (!envelope) return std::unexpected(protocol::serialization_error(envelope.error()));
  if (envelope->success) return require_payload<P>(std::move(envelope->data));
  return std::unexpected(require_error_details(std::move(envelope->error)));
}

// One request and its answer, decoded as `P` (a command's response record,
// or json::Value for any JSON value).
template <class P>
[[nodiscard]] asio::awaitable<std::expected<P, CoreError>> invoke_once(const IpcInfo& record, std::string command,
                                                                       json::Value params,
                                                                       std::optional<std::string> operation_id,
                                                                       AnswerLimit answer,
                                                                       ClientTimeouts timeouts = ClientTimeouts()) {
  auto line = co_await exchange_once(record, command, params, operation_id, answer, timeouts);
  if (!line) co_return std::unexpected(line.error());
  co_return decode_answer<P>(*line);
}

template <class P>
std::expected<P, CoreError> require_payload(std::optional<P> data) {
  if (!data) return std::unexpected(CoreError(CoreError::IpcError{"Successful response missing payload"}));
  return std::move(*data);
}

}  // namespace launcher_core::owner_client
