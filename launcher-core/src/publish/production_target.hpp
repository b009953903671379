#pragma once
#include <expected>
#include <string>

#include "protocol/core_error.hpp"
#include "publish/environment_lookup.hpp"

// Where a production publication goes, and the one target it may go to:
// compiled in, never taken from an argument, a variable or a file.
namespace launcher_core::publish {

struct ProductionTarget {
  std::string bucket;           // receives the release objects
  std::string region;           // the bucket's region
  std::string distribution_id;  // the content-delivery distribution invalidated afterwards
  friend bool operator==(const ProductionTarget&, const ProductionTarget&) = default;
};

// `ProductionTarget { bucket: "...", region: "...", distribution_id: "..." }`.
[[nodiscard]] std::string production_target_debug(const ProductionTarget& target);

// The approved target; a fresh copy each call.
[[nodiscard]] ProductionTarget bound_production_target();

// Passes only for the approved target; otherwise records a policy decision
// (with the credential sources `env` shows) and refuses with `NeedsUser`
// naming the approved bucket and region.
[[nodiscard]] std::expected<void, protocol::CoreError> approved_target_check(const ProductionTarget& target,
                                                                             const EnvironmentLookup& env);

// The policy decision of a refused gate or binding, recorded with the
// credential sources `env` shows; gives the `NeedsUser` refusal.
[[nodiscard]] protocol::CoreError refuse_production_publish(std::string reason, const EnvironmentLookup& env);

}  // namespace launcher_core::publish
