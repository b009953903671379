/*
 * Builds the live hand-off control for one apply from the context's files, ping waiters and data
 * root, adding the owner's authority and discovery record only when owner handles are installed;
 * the handles' lock is never passed on.
 */
#include "api/owner_handoff_control.hpp"

#include "api/owner_handles.hpp"

namespace launcher_core::api {

std::unique_ptr<selfupdate_handoff::LiveHandoffControl> owner_handoff_control(
    CommandContext& context, const std::string& operation_id, selfupdate_handoff::HandoffClock& clock,
    selfupdate_handoff::LiveControlTimings timings) {
  selfupdate_handoff::LiveOwnerParts owner{context.services().files, context.health_ping_waiters(), context.root(),
                                           nullptr, nullptr};
  if (auto handles = context.owner_handles()) {
    owner.authority = handles->authority;
    owner.discovery = handles->discovery;
  }
  return std::make_unique<selfupdate_handoff::LiveHandoffControl>(std::move(owner), operation_id, clock, timings);
}

}  // namespace launcher_core::api
