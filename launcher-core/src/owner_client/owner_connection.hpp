#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "discovery/ipc_info.hpp"
#include "owner_client/client_limits.hpp"
#include "owner_client/line_exchange.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::owner_client {

using discovery::IpcInfo;
using protocol::CoreError;

// A loopback connection to the owner whose hs1 proof checked out: the owner
// showed that it holds the token of the discovery record the client read,
// for that record's epoch, flavor and protocol version. Every line of the
// connection is read through `reader()`, so bytes that arrived after one
// line are kept for the next. Dropping the connection closes it. Used by
// one coroutine at a time.
class OwnerConnection {
 public:
  OwnerConnection(OwnerConnection&&) noexcept = default;
  OwnerConnection& operator=(OwnerConnection&&) noexcept = default;
  ~OwnerConnection() = default;

  [[nodiscard]] Socket& socket() { return *socket_; }
  [[nodiscard]] Reader& reader() { return *reader_; }

  friend asio::awaitable<std::expected<OwnerConnection, CoreError>> connect_owner(const IpcInfo& record,
                                                                                  const ClientTimeouts& timeouts);

 private:
  OwnerConnection(std::unique_ptr<Socket> socket, std::unique_ptr<Reader> reader)
      : socket_(std::move(socket)), reader_(std::move(reader)) {}

  // Both on the heap so that the reader's reference to the socket stays
  // valid when the connection moves.
  std::unique_ptr<Socket> socket_;
  std::unique_ptr<Reader> reader_;
};

// The address part of a discovery endpoint: "tcp://127.0.0.1:4711" without
// its "tcp://" prefix; anything else is used whole.
[[nodiscard]] std::string_view endpoint_address(std::string_view endpoint);

// Connects to a discovery endpoint (endpoint_address) within `limit`,
// nothing written yet: for a first line that takes the hello's place (a
// cooperative-shutdown request). IpcError "Failed to connect to owner at
// {}: {}" (an address that is no socket address included) or "connect to
// owner at {} timed out".
[[nodiscard]] asio::awaitable<std::expected<std::unique_ptr<Socket>, CoreError>> connect_endpoint(
    std::string_view endpoint, std::chrono::nanoseconds limit);

// Connects to the record's endpoint within `timeouts.connect` and runs the
// client side of the hs1 handshake: a fresh nonce in the hello (written
// within `hello_write`), the owner's proof line read within `proof_read`
// and at most 4,096 bytes long, then the proof checked in constant time
// against the record's token, epoch, flavor and protocol version. Every
// failure is an IpcError; an endpoint that cannot prove the token (a
// stranger on the port, an owner replaced since the record was read) counts
// as unreachable.
[[nodiscard]] asio::awaitable<std::expected<OwnerConnection, CoreError>> connect_owner(const IpcInfo& record,
                                                                                       const ClientTimeouts& timeouts);

}  // namespace launcher_core::owner_client
