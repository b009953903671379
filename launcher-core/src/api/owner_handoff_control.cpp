#include "api/owner_handoff_control.hpp"

#include <utility>

#include "api/health_ping_waiters.hpp"
#include "discovery/discovery_record.hpp"
#include "selfupdate/activation_probes.hpp"

namespace launcher_core::api {

std::unique_ptr<selfupdate::HandoffControl> owner_handoff_control(CommandContext& context,
                                                                  const std::string& operation_id,
                                                                  selfupdate::HandoffClock& clock,
                                                                  selfupdate::LiveControlTimings timings,
                                                                  std::chrono::nanoseconds activation_query_timeout) {
  selfupdate::LiveControlHooks hooks;
  hooks.pings = std::make_shared<selfupdate::HealthPingChannel>();
  platform::FileSystem& fs = context.services().files;
  if (const auto& root = context.root()) {
    hooks.discovery_epoch = [&fs, root = *root] { return discovery::read_discovery_epoch(fs, root); };
    hooks.fetch_activation = [&fs, root = *root, activation_query_timeout] {
      return selfupdate::fetch_activation_proof(fs, root, activation_query_timeout);
    };
  }
  if (auto owner = context.owner_hooks()) {
    hooks.withdraw_discovery = owner->withdraw_discovery;
    hooks.fence_admissions = owner->fence_admissions;
    hooks.admitted_count = owner->admitted_count;
  }
  HealthPingWaiters& waiters = context.health_ping_waiters();
  waiters.add(operation_id, [pings = hooks.pings](const protocol::HealthPing& ping) { return pings->send(ping); });
  hooks.released = [&waiters, operation_id] { waiters.remove(operation_id); };
  return std::make_unique<selfupdate::LiveHandoffControl>(std::move(hooks), clock, timings);
}

}  // namespace launcher_core::api
