#pragma once
#include <asio/awaitable.hpp>
#include <expected>

#include "discovery/ipc_info.hpp"
#include "json/value.hpp"
#include "owner_client/client_limits.hpp"
#include "owner_client/event_channel.hpp"
#include "owner_client/owner_connection.hpp"
#include "protocol/core_error.hpp"
#include "protocol/snapshot_contract.hpp"

// The client half of `subscribe`: one authenticated connection that, after
// the owner's acknowledgement, carries the owner's events line by line.
namespace launcher_core::owner_client {

using discovery::IpcInfo;
using protocol::CoreError;

// An accepted subscription. `events` is fed by a background reader of the
// connection; dropping it (or the whole stream) stops that reader and
// closes the connection, which ends the subscription on the owner's side.
// Nothing reconnects here.
struct SubscribedStream {
  // The owner's acknowledgement as it came (`data` of its answer), JSON
  // null when it sent none; not examined here.
  json::Value ack;
  EventChannelReceiver events;
};

// Connects (connect_owner), sends the `subscribe` request with `request` as
// its params within `timeouts.request_write`, and reads the owner's answer
// within `timeouts.subscribe_ack`. Failures: connect_owner's; IpcError "IPC
// subscribe write timed out"; `Io` for a failed write or read; IpcError
// "Owner closed connection before sending subscription ack" for no answer,
// whether the owner closed or stayed silent; `Serialization` for an answer
// that is no envelope; the owner's refusal unchanged, or IpcError
// "Subscription refused" when it names none. On success the connection's
// remaining lines, and any bytes already received after the answer, go to
// event_line_reader, started as a task of its own.
[[nodiscard]] asio::awaitable<std::expected<SubscribedStream, CoreError>> subscribe_owner_events(
    IpcInfo record, protocol::SubscribeRequest request, ClientTimeouts timeouts = ClientTimeouts());

// The background reader: each line that reads as a SequencedEvent is
// queued, waiting for room as long as it takes; blank and unreadable lines
// are skipped silently. Ends, marking the end of `events`, at the end of
// the stream or on a read failure, and at once when the receiver is gone.
// No time limit: a silent owner keeps it waiting. Epochs and sequences are
// not checked here.
asio::awaitable<void> event_line_reader(OwnerConnection connection, EventChannelSender events);

// True exactly when `ack` is an object whose `gap_from` is an integer from
// 0 to 2^64 - 1: the owner could not replay everything asked for.
[[nodiscard]] bool ack_has_gap(const json::Value& ack);

}  // namespace launcher_core::owner_client
