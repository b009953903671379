/*
 * Refuses with `Conflict` when the owner state reports the digest in use, holding the state's lock
 * only for that one query.
 */
#include "runtime/runtime_protection.hpp"

#include <fmt/format.h>

namespace launcher_core::runtime {

std::expected<void, protocol::CoreError> refuse_if_runtime_protected(owner_state::SharedOwnerState& state,
                                                                     std::string_view digest, std::string_view action) {
  // The guard from `lock()` lasts only until the end of this expression, so the error below is
  // built without the lock.
  if (!state.lock()->runtime_digest_in_use(digest)) return {};
  return std::unexpected(protocol::CoreError(protocol::CoreError::Conflict{
      fmt::format("runtime {} is protected by a live lease, reservation, or recovery barrier; {}", digest, action)}));
}

}  // namespace launcher_core::runtime
