#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "publish/publication_plan.hpp"
#include "publish/publish_refusal.hpp"

// The check a plan passes again right before anything is stored, in the
// rehearsal and in production: still inside its upload window, every key
// of an allowed shape and bound to the catalog, every object's bytes the
// declared ones, every document's sidecar the recorded one and still
// verifying. Reads only the plan; the caller gives the time.
namespace launcher_core::publish {

// Appends the plan line and one line per verified object to `log` (kept
// when a later object fails); the first refusal ends the check.
[[nodiscard]] PublishStatus reverify_plan(const PublicationPlan& plan, std::uint64_t now,
                                          std::vector<std::string>& log);

}  // namespace launcher_core::publish
