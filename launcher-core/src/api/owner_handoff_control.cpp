#include "api/owner_handoff_control.hpp"

#include "api/owner_handles.hpp"

namespace launcher_core::api {

std::unique_ptr<selfupdate::LiveHandoffControl> owner_handoff_control(CommandContext& context,
                                                                      const std::string& operation_id,
                                                                      selfupdate::HandoffClock& clock,
                                                                      selfupdate::LiveControlTimings timings) {
  selfupdate::LiveOwnerParts owner{context.services().files, context.health_ping_waiters(), context.root(), nullptr,
                                   nullptr};
  if (auto handles = context.owner_handles()) {
    owner.authority = handles->authority;
    owner.discovery = handles->discovery;
  }
  return std::make_unique<selfupdate::LiveHandoffControl>(std::move(owner), operation_id, clock, timings);
}

}  // namespace launcher_core::api
