#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/core_error.hpp"
#include "publish/publication_plan.hpp"
#include "publish/publish_refusal.hpp"
#include "publish/uplink.hpp"
#include "publish/upload_plan.hpp"

// The only code that writes to production: a verified plan carried through
// the destination's uplink so that a pointer never refers to a payload that
// is missing or different there. Everything that can be verified is
// verified before the first write; payloads go first and create-only,
// documents follow, one invalidation ends it. A failure after the first
// write reports exactly which keys are live.
namespace launcher_core::publish {

struct PublicationReceipt {
  std::vector<UploadObject> objects;            // upload order
  std::vector<std::string> log_lines;           // one per upload, then the invalidation line
  std::vector<std::string> preflight_evidence;  // the re-verification's lines
  std::string invalidation_id;
};

// `now` is checked against the plan's upload window; the staff prefix
// goes to the upload plan. Consumes the destination.
[[nodiscard]] PublishResult<PublicationReceipt> execute_publication(ProductionDestination destination,
                                                                    const PublicationPlan& plan,
                                                                    const std::optional<std::string>& staff_prefix,
                                                                    std::uint64_t now);

// "verify <key>", "production object has no bytes", certain outcome.
[[nodiscard]] PublishRefusal partial_publication_missing_bytes(const std::vector<std::string>& live,
                                                               std::string_view key);

// The publish command's error: an uplink failure is `Io` "production uplink
// failed: ..."; every other refusal `InvalidArgument` "publish refused
// (<code>): <text>".
[[nodiscard]] protocol::CoreError publish_refusal_message(PublishRefusal refusal);

}  // namespace launcher_core::publish
