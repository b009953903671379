#pragma once
#include <asio/awaitable.hpp>
#include <memory>

#include "owner_server/connection_inputs.hpp"

// One accepted IPC connection of the owner, from its first byte to its
// end. The first line decides what it is: a cooperative-shutdown request
// from another launcher process, or a client's `hs1` hello. After the
// hello, and once a request carries the right token, it serves any number
// of requests one after the other (each answered by one response line)
// until it is closed, times out or turns into an event subscription.
namespace launcher_core::owner_server {

// Runs the connection's protocol on `socket` and returns when the
// connection is over; it always returns normally, every failure being
// answered on the connection or ending it without a word. Run it as the
// connection's own task (one coroutine per connection). Aborting that task
// (its cancellation slot) ends the connection at its next wait; an
// operation it was running is then abandoned (later requests for it get
// `Cancelled`), while a handler already on the blocking pool runs to its
// end with its authority lease.
//
// Never logs request lines or tokens: its only log events are the two
// WARN time-outs, "Connection authentication deadline exceeded" and
// "Connection {idle|handshake} timed out" (target
// "launcher_core::owner::server").
asio::awaitable<void> serve_connection(Socket socket, std::shared_ptr<const ConnectionInputs> inputs);

}  // namespace launcher_core::owner_server
