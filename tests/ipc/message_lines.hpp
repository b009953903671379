#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <string>

#include "ipc/line_writer.hpp"
#include "protocol/envelopes.hpp"

namespace launcher_core::ipc {

// Response writers for the framing tests: one compact JSON object and "\n",
// written within the line timeout. (The owner writes its replies through
// its connection's own writer, owner_server/connection_io.) Writing a
// described record cannot fail, so no Serialization failure arises; the
// transport's failures are those of ipc_write_line_timed.

template <class Stream>
asio::awaitable<std::expected<void, CoreError>> write_response_line(
    Stream& stream, const protocol::ResponseEnvelope<json::Value>& envelope,
    std::chrono::nanoseconds timeout = kLineWriteTimeout) {
  std::string line;
  line.reserve(128);
  protocol::serialize_response_envelope_json(envelope, line);
  line.push_back('\n');
  co_return co_await ipc_write_line_timed(stream, line, timeout);
}

// The failure form: an envelope without data.
template <class Stream>
asio::awaitable<std::expected<void, CoreError>> write_response_line(
    Stream& stream, const protocol::ResponseEnvelope<protocol::NoPayload>& envelope,
    std::chrono::nanoseconds timeout = kLineWriteTimeout) {
  std::string line;
  line.reserve(128);
  protocol::serialize_empty_response_envelope_json(envelope, line);
  line.push_back('\n');
  co_return co_await ipc_write_line_timed(stream, line, timeout);
}

}  // namespace launcher_core::ipc
