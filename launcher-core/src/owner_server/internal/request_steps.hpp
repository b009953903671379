#pragma once
#include <asio/awaitable.hpp>

#include "owner_server/internal/connection_io.hpp"
#include "owner_server/internal/connection_steps.hpp"
#include "protocol/envelopes.hpp"

namespace launcher_core::owner_server::internal {

// One request whose token matched: the authority, dev and readiness-only
// gates, validation, the subscription branch, the operation id,
// admission and replay, dispatch and the reply. `end` when the connection
// must end (authority gone, a reply not written, the task stopped, or a
// subscription over).
asio::awaitable<Next> serve_request(ConnectionIo& io, protocol::IpcRequest request);

}  // namespace launcher_core::owner_server::internal
