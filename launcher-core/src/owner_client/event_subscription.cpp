/*
 * Opens an owner subscription: connect_owner authenticates the connection, the subscribe request
 * is written, and the first answer line is checked as the acknowledgement. On success the
 * connection moves into event_line_reader, spawned on the socket's executor, which parses each
 * later line and pushes it into a bounded channel. The caller gets the acknowledgement and the
 * receiving end; dropping that end aborts the reader task. ack_has_gap only inspects an
 * acknowledgement already received.
 */
#include "owner_client/event_subscription.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "async/task.hpp"
#include "command_table/snapshot_commands.hpp"
#include "owner_client/round_trip.hpp"
#include "protocol/envelopes.hpp"

namespace launcher_core::owner_client {

namespace {

using ipc::io_error;
using ipc::ipc_error;

// Also true for an empty line, since all_of over no characters is true: both "" and "\r" count as
// blank.
bool blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// A timed-out read gets the same text as an end of stream, so an owner that stays silent looks
// like one that closed.
std::expected<json::Value, CoreError> ack_from(LineRead read) {
  switch (read.kind) {
    case LineRead::Kind::line:
      break;
    case LineRead::Kind::timed_out:
    case LineRead::Kind::end_of_stream:
      return std::unexpected(ipc_error("Owner closed connection before sending subscription ack"));
    case LineRead::Kind::too_long:
      return std::unexpected(
          CoreError(CoreError::Serialization{fmt::format("response line longer than {} bytes", kAnswerLineLimit)}));
    case LineRead::Kind::failed:
      return std::unexpected(io_error(std::move(read.text)));
  }
  auto envelope = protocol::read_response<json::Value>(read.text);
  if (!envelope) return std::unexpected(protocol::serialization_error(envelope.error()));
  // The owner's error, which may be absent, goes through require_subscription_accepted.
  if (!envelope->success) return std::unexpected(require_subscription_accepted(std::move(envelope->error)));
  // A success with no data yields a default json::Value.
  return std::move(envelope->data).value_or(json::Value());
}

}  // namespace

asio::awaitable<std::expected<SubscribedStream, CoreError>> subscribe_owner_events(IpcInfo record,
                                                                                   protocol::SubscribeRequest request,
                                                                                   ClientTimeouts timeouts) {
  auto connection = co_await connect_owner(record, timeouts);
  if (!connection) co_return std::unexpected(connection.error());

  // A described record always encodes, so no Serialization failure arises.
  auto line = request_line(record, command_table::Subscribe::name, json::to_value(request), std::nullopt);
  // Only a timeout gets its own wording here; any other write failure becomes Io with the system's
  // text.
  auto written = co_await write_line_within(connection->socket(), std::move(line), timeouts.request_write);
  if (!written) {
    if (written.error().kind == LineWriteFailure::Kind::timed_out) {
      co_return std::unexpected(ipc_error("IPC subscribe write timed out"));
    }
    co_return std::unexpected(io_error(written.error().text));
  }
  // The handshake's reader is reused, so bytes that arrived after the acknowledgement stay
  // buffered for event_line_reader.
  auto read = co_await read_line_within(connection->reader(), kAnswerLineLimit, timeouts.subscribe_ack);
  auto ack = ack_from(std::move(read));
  if (!ack) co_return std::unexpected(ack.error());

  auto executor = connection->socket().get_executor();
  auto [sender, receiver] = make_event_channel(executor);
  // The connection and the sender both move into the task, so the task alone owns the socket from
  // here on.
  auto reader = async::spawn(executor, event_line_reader(std::move(*connection), std::move(sender)));
  // The lambda holds its own copy of the task handle and aborts it when the receiver is dropped;
  // the pending read then fails and the loop ends.
  receiver.stop_producer_with([reader]() mutable { reader.abort(); });
  co_return SubscribedStream{std::move(*ack), std::move(receiver)};
}

asio::awaitable<void> event_line_reader(OwnerConnection connection, EventChannelSender events) {
  for (;;) {
    // Checked every turn, so a dropped receiver ends the loop before yet another read.
    if (events.receiver_gone()) co_return;
    auto read = co_await connection.reader().read_line(kAnswerLineLimit);
    // The end of the stream, a failed read (the receiver's stop among them)
    // and a line too long to hold all end the stream.
    if (!read || read->kind != ipc::ClientLine::Kind::line) break;
    if (blank_line(read->text)) continue;
    auto event = protocol::deserialize_sequenced_event(read->text);
    // A line that does not parse as a SequencedEvent is dropped without error and reading goes on.
    if (!event) continue;
    // False means the receiver is gone; no end mark is sent then.
    if (!co_await events.send(std::move(*event))) co_return;
  }
  // The end mark is sent only while someone still reads; finish waits for room like send does.
  if (events.receiver_gone()) co_return;
  co_await events.finish();
}

// For example {"gap_from": 17} gives true, while a missing key, a non-number or a number of any
// kind other than u64 gives false.
bool ack_has_gap(const json::Value& ack) {
  const json::Value* gap_from = ack.find("gap_from");
  const json::Number* number = gap_from ? gap_from->if_number() : nullptr;
  return number != nullptr && number->kind == json::Number::Kind::u64;
}

}  // namespace launcher_core::owner_client
