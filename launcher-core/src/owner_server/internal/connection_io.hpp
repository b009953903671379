#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "owner_server/connection_inputs.hpp"
#include "owner_server/internal/io_deadline.hpp"
#include "protocol/core_error.hpp"
#include "protocol/envelopes.hpp"

// The sending side of one connection and what every step of its protocol
// writes through it. Only the connection's own files include this header.
namespace launcher_core::owner_server::internal {

using protocol::CoreError;

// What a command (or a replayed operation) answers.
using Reply = std::expected<json::Value, CoreError>;

struct WriteOutcome {
  enum class Status { written, timed_out, failed };
  Status status = Status::written;
  std::string failure;  // the transport's text, for `failed`
  [[nodiscard]] bool written() const { return status == Status::written; }
};

// True once the coroutine running the connection was asked to stop
// (its task aborted): it then ends without another word.
asio::awaitable<bool> stop_requested();

class ConnectionIo {
 public:
  // `executor` is the connection's own (see IoDeadline).
  ConnectionIo(const asio::any_io_executor& executor, Socket& socket, const ConnectionInputs& inputs);

  [[nodiscard]] Socket& socket() { return socket_; }
  [[nodiscard]] const ConnectionInputs& inputs() const { return inputs_; }
  // Where every read and write of the connection gets its time limit.
  [[nodiscard]] IoDeadline& deadline() { return deadline_; }

  // `line` ends in "\n"; written whole within the write deadline.
  asio::awaitable<WriteOutcome> write_line(std::string line);

  // One response envelope; true when it was written.
  asio::awaitable<bool> send_reply(std::optional<std::string> operation_id, const Reply& reply);
  asio::awaitable<bool> send_failure(std::optional<std::string> operation_id, CoreError error);
  asio::awaitable<bool> send_envelope(const protocol::ResponseEnvelope<protocol::NoPayload>& envelope);

 private:
  Socket& socket_;
  const ConnectionInputs& inputs_;
  IoDeadline deadline_;
};

}  // namespace launcher_core::owner_server::internal
