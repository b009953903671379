#pragma once
#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "owner_server/internal/connection_io.hpp"
#include "protocol/frames.hpp"
#include "protocol/snapshot_contract.hpp"

// The branches a connection may take besides its request loop. Only the
// connection's own files include this header.
namespace launcher_core::owner_server::internal {

// What the request loop does after a step.
enum class Next { read_on, end };

// The first line was a cooperative-shutdown request: judge it under the
// authority's fence lock, fence the authority when accepted, answer, and
// announce the shutdown once the answer is written. The connection ends
// afterwards in every case.
asio::awaitable<void> serve_cooperative_shutdown(ConnectionIo& io, const protocol::CooperativeShutdownRequest& request);

// The handshake failure: one failure envelope without operation id,
// `InvalidArgument` {"handshake", text}; the connection ends afterwards
// whether or not it was written.
asio::awaitable<void> refuse_handshake(ConnectionIo& io, std::string text);

// A `subscribe` that passed the gates, with its params as validation
// decoded them: acknowledgement, gap marker, replay, then live events until
// the connection ends. Returns `read_on` only after the two refusals
// answered with the authority-lost error.
asio::awaitable<Next> serve_subscription(ConnectionIo& io, std::optional<std::string> operation_id,
                                         protocol::SubscribeRequest asked);

}  // namespace launcher_core::owner_server::internal
