#pragma once
#include <cstdint>
#include <string>

#include "owner_server/connection_inputs.hpp"
#include "platform/process_identity.hpp"
#include "protocol/frames.hpp"

// Another launcher process asking this owner to stop: the self-update
// machinery sends it, as the first line of a connection, to an owner that
// the self-update journal binds as its probe child. The owner accepts only
// a request that names this very process (pid, boot identity) and carries
// the nonce the journal binds to it.
namespace launcher_core::owner_server {

// In order, each failing test refusing at once: the protocol word is
// "cooperative_shutdown_v1"; `pid` is this process's; this process's
// identity can be captured and its start nanoseconds fit in 64 bits; the
// boot identity is this process's, byte for byte; the journal binds a
// child (`bound_child`); the binding names this process and
// carries the request's nonce (compared in constant time).
[[nodiscard]] bool check_cooperative_shutdown(const std::string& data_root,
                                              const protocol::CooperativeShutdownRequest& request,
                                              const platform::ProcessProbe& probe, const BoundChildLookup& bound_child);

// The reply to an accepted request, without its line feed:
// {"protocol":"cooperative_shutdown_v1","status":"accepted","pid":<pid>}.
[[nodiscard]] std::string cooperative_shutdown_reply(std::uint32_t pid);

}  // namespace launcher_core::owner_server
