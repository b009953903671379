/*
 * Holds the compiled-in production target and the gate that compares a requested target with it.
 * bound_production_target assembles the target from the deployment's release bucket and region
 * plus the distribution id here. approved_target_check compares all three fields. On any
 * difference it goes through refuse_production_publish, which records a needs-user policy decision
 * with the credential sources env shows before returning the NeedsUser error.
 */
#include "publish/production_target.hpp"

#include <fmt/format.h>

#include "catalog/deployment.hpp"
#include "publish/credential_inventory.hpp"
#include "publish/publication_evidence.hpp"
#include "text/debug_quote.hpp"

namespace launcher_core::publish {

namespace {

// The content-delivery distribution in front of the release bucket.
constexpr std::string_view kDistributionId = "E3TAMSELCDN01";
// Compile-time length checks on the distribution id and the deployment's bucket name; changing
// either length breaks the build.
static_assert(kDistributionId.size() == 13 && catalog::deployment::kReleaseBucket.size() == 19);

}  // namespace

std::string production_target_debug(const ProductionTarget& target) {
  std::string out = "ProductionTarget { bucket: ";
  // Each value is appended through append_debug_quoted rather than raw.
  text::append_debug_quoted(out, target.bucket);
  out += ", region: ";
  text::append_debug_quoted(out, target.region);
  out += ", distribution_id: ";
  text::append_debug_quoted(out, target.distribution_id);
  out += " }";
  return out;
}

ProductionTarget bound_production_target() {
  return {std::string(catalog::deployment::kReleaseBucket), std::string(catalog::deployment::kReleaseBucketRegion),
          std::string(kDistributionId)};
}

protocol::CoreError refuse_production_publish(std::string reason, const EnvironmentLookup& env) {
  // The decision is recorded with an empty subject before the error is returned.
  record_publication_evidence(
      PolicyDecision{"production:publish", std::string(), credential_inventory(env), "needs-user"});
  return protocol::CoreError::NeedsUser{"publish", std::move(reason)};
}

std::expected<void, protocol::CoreError> approved_target_check(const ProductionTarget& target,
                                                               const EnvironmentLookup& env) {
  const ProductionTarget approved = bound_production_target();
  // The defaulted == compares bucket, region and distribution id, so a matching bucket in another
  // region is still refused.
  if (target == approved) return {};
  return std::unexpected(refuse_production_publish(
      fmt::format("operator publish refused: target is not the approved production target (bucket {} in {}); "
                  "refusing non-allowlisted endpoint",
                  approved.bucket, approved.region),
      env));
}

}  // namespace launcher_core::publish
