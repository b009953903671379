#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "owner_server/connection_inputs.hpp"
#include "protocol/core_error.hpp"

// The smallest owner front door: a listener on 127.0.0.1 and a loop that
// runs each accepted connection as its own task. Tests, benchmarks and the
// owner's serve loop build on it; the serve loop adds the connection
// budget, the authority check before each accept and the task set that
// graceful shutdown aborts.
namespace launcher_core::owner::server {

// A listener on 127.0.0.1:`port` (0: a free port the system picks).
// Failures are `Io` naming the step.
[[nodiscard]] std::expected<asio::ip::tcp::acceptor, protocol::CoreError> open_loopback_acceptor(
    const asio::any_io_executor& executor, std::uint16_t port = 0);

// Starts one connection's task; it must run the awaitable to its end.
using ConnectionSpawner = std::function<void(asio::awaitable<void> connection)>;

// Accepts until the acceptor fails (it was closed) or this coroutine is
// stopped, and hands each connection, with Nagle's delay switched off, to
// `spawn` as a serve_connection coroutine. Failed accepts of single
// connections (the peer went away at once) are skipped.
asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& acceptor,
                                         std::shared_ptr<const ConnectionInputs> inputs, ConnectionSpawner spawn);

}  // namespace launcher_core::owner::server
