#pragma once
#include <optional>
#include <string>

#include "owner_state/authority_state.hpp"
#include "protocol/envelopes.hpp"

// What a connection answers once the owner's authority is gone; the
// authority itself (`owner_state::AuthorityState`, its leases and fences)
// lies below, where the self-update's apply reaches it too.
namespace launcher_core::owner_server {

// The failure envelope answering a request after the authority is gone:
// `LockError` "owner authority lost or shutting down" with `operation_id`.
[[nodiscard]] protocol::ResponseEnvelope<protocol::NoPayload> authority_lost_error(
    std::optional<std::string> operation_id);

}  // namespace launcher_core::owner_server
