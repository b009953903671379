/*
 * Pairs a production target with its uplink, gating the pairing on approved_target_check against
 * the environment lookup and moving the check's error out unchanged on refusal.
 */
#include "publish/uplink.hpp"

namespace launcher_core::publish {

std::expected<ProductionDestination, protocol::CoreError> bind_production_destination(ProductionTarget target,
                                                                                      std::unique_ptr<Uplink> uplink,
                                                                                      const EnvironmentLookup& env) {
  if (auto ok = approved_target_check(target, env); !ok) return std::unexpected(std::move(ok.error()));
  return ProductionDestination{std::move(target), std::move(uplink)};
}

}  // namespace launcher_core::publish
