#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "publish/plan_objects.hpp"
#include "publish/publication_plan.hpp"
#include "publish/publish_refusal.hpp"
#include "publish/rehearsal_destination.hpp"

// The dry run of a publication: the plan re-verified exactly as before a
// real upload, then every object written under its staging key into the
// in-memory rehearsal destination, which admits only what production
// publishing would write.
namespace launcher_core::publish {

struct PreflightReport {
  std::vector<PlanObject> objects;              // the plan's, in plan order
  std::vector<std::string> log_lines;           // one "stored" line per object
  std::vector<std::string> preflight_evidence;  // the re-verification's lines
};

// `now` is checked against the plan's upload window. A refusal leaves what
// was stored so far in the destination.
[[nodiscard]] PublishResult<PreflightReport> preflight_publication(const PublicationPlan& plan,
                                                                   RehearsalDestination& destination,
                                                                   std::uint64_t now);

// The rehearsal destination's only write: a staging key of an inventory
// shape with the content type of its kind, else `ForbiddenEndpoint`.
[[nodiscard]] PublishStatus rehearsal_store(RehearsalDestination& destination, std::string_view key,
                                            std::string_view bytes, std::string_view content_type);

}  // namespace launcher_core::publish
