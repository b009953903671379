/*
 * Builds the failure envelope returned to a request once the owner's authority is lost, keeping
 * the request's operation id.
 */
#include "owner_server/authority.hpp"

namespace launcher_core::owner_server {

protocol::ResponseEnvelope<protocol::NoPayload> authority_lost_error(std::optional<std::string> operation_id) {
  return protocol::failure_response(std::move(operation_id),
                                    protocol::CoreError::LockError{"owner authority lost or shutting down"});
}

}  // namespace launcher_core::owner_server
