/*
 * Carries out one request over a fresh owner connection and turns each transport outcome into a
 * CoreError. exchange_once connects, writes the line that request_line builds and reads one answer
 * line, and answer_from maps the read's kind to the answer text or an error. The require_ helpers
 * swap an absent owner error for a fixed IpcError, so a caller that met a refusal always has an
 * error to return.
 */
#include "owner_client/round_trip.hpp"

#include <fmt/format.h>

#include "owner_client/owner_connection.hpp"

namespace launcher_core::owner_client {

namespace {

using ipc::io_error;
using ipc::ipc_error;

// A write timeout becomes a fixed IpcError; any other write failure keeps the system's text as
// `Io`.
CoreError request_write_error(const LineWriteFailure& failure) {
  if (failure.kind == LineWriteFailure::Kind::timed_out) return ipc_error("IPC write timed out");
  return io_error(failure.text);
}

// A whole line is returned as text; a timeout or an early end of stream is an IpcError; an
// over-long line is `Serialization` naming kAnswerLineLimit. The failed kind leaves the switch and
// is handled below.
std::expected<std::string, CoreError> answer_from(LineRead read) {
  switch (read.kind) {
    case LineRead::Kind::line:
      return std::move(read.text);
    case LineRead::Kind::timed_out:
      return std::unexpected(ipc_error("Owner response timed out"));
    case LineRead::Kind::end_of_stream:
      return std::unexpected(ipc_error("Owner closed connection before sending response"));
    case LineRead::Kind::too_long:
      return std::unexpected(
          CoreError(CoreError::Serialization{fmt::format("response line longer than {} bytes", kAnswerLineLimit)}));
    case LineRead::Kind::failed:
      break;
  }
  // Reached by the failed kind; the reader's text becomes the `Io` error.
  return std::unexpected(io_error(std::move(read.text)));
}

}  // namespace

CoreError require_error_details(std::optional<CoreError> error) {
  if (!error) return ipc_error("Failed response missing error details");
  return std::move(*error);
}

CoreError require_subscription_accepted(std::optional<CoreError> error) {
  if (!error) return ipc_error("Subscription refused");
  return std::move(*error);
}

std::string request_line(const IpcInfo& record, std::string_view command, const json::Value& params,
                         const std::optional<std::string>& operation_id) {
  std::string line;
  line.reserve(128);
  protocol::serialize_ipc_request_json(
      protocol::make_ipc_request(record.auth_token, operation_id, std::string(command), params), line);
  // Messages are one line each: the answer is read back with read_line_within, so the request
  // needs its terminating newline.
  line.push_back('\n');
  return line;
}

asio::awaitable<std::expected<std::string, CoreError>> exchange_once(const IpcInfo& record, std::string_view command,
                                                                     const json::Value& params,
                                                                     const std::optional<std::string>& operation_id,
                                                                     AnswerLimit answer, const ClientTimeouts& timeouts,
                                                                     std::function<void()> written) {
  auto connection = co_await connect_owner(record, timeouts);
  if (!connection) co_return std::unexpected(connection.error());
  // A JSON value and a described record always encode, so the request
  // cannot fail with Serialization here.
  std::string line = request_line(record, command, params, operation_id);
  auto sent = co_await write_line_within(connection->socket(), std::move(line), timeouts.request_write);
  if (!sent) co_return std::unexpected(request_write_error(sent.error()));
  // Runs only after the whole line was written and before the answer is read. A read that then
  // fails still follows this call, which lets a session count the request as out.
  if (written) written();
  // kAnswerLineLimit bounds the line's length and `answer` bounds the wait; an absent `answer`
  // waits without limit.
  auto read = co_await read_line_within(connection->reader(), kAnswerLineLimit, answer);
  co_return answer_from(std::move(read));
}

}  // namespace launcher_core::owner_client
