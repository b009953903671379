/*
 * Runs a publication plan as a dry run. reverify_plan re-checks the plan against the caller's
 * time, and only when it passes does each plan object go through rehearsal_store into the
 * in-memory destination, in plan order. rehearsal_store works out the content type a key must
 * carry from its staging root and its plan-key classification. It refuses any other key or type
 * through refuse_rehearsal_operation. Each accepted write replaces earlier bytes and content type
 * under the key and appends a store evidence record. A failed store ends the run and leaves the
 * earlier writes in place.
 */
#include "publish/preflight.hpp"

#include <fmt/format.h>

#include <optional>

#include "crypto/sha256.hpp"
#include "publish/internal/key_segments.hpp"
#include "publish/plan_reverify.hpp"
#include "publish/staff_redaction.hpp"

namespace launcher_core::publish {

namespace {

using internal::kSidecarSuffix;
constexpr std::string_view kStagingHead = "staging/";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kOctetStream = "application/octet-stream";

// The staging root a key names: "staging/<flavor>/" with a non-empty
// flavor, in a key longer than 7 bytes without "..".
std::optional<std::string> admitted_staging_root(std::string_view key) {
  // Any ".." anywhere refuses the key, not only a ".." segment, so "staging/a..b/x" is refused
  // too.
  if (key.size() <= 7 || !key.starts_with(kStagingHead) || key.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  // The flavor runs from byte 8 to the next slash. "staging/public/x" gives slash 14 and root
  // "staging/public/", while "staging//x" (slash at 8) and "staging/public" (no slash) give none.
  const std::size_t slash = key.find('/', kStagingHead.size());
  if (slash == std::string_view::npos || slash == kStagingHead.size()) return std::nullopt;
  return std::string(key.substr(0, slash + 1));
}

// The content type an object of this key must carry; none when no write
// under it is admitted.
std::optional<std::string_view> expected_content_type(std::string_view key) {
  const auto root = admitted_staging_root(key);
  if (!root) return std::nullopt;
  // A sidecar is classified by the key it accompanies, so the suffix is stripped first. A
  // document's sidecar then gets the JSON type like its document, and a payload's sidecar is
  // refused.
  const bool sidecar = key.ends_with(kSidecarSuffix);
  if (sidecar) key.remove_suffix(kSidecarSuffix.size());
  const auto kind = classify_plan_key(*root, key);
  if (!kind) return std::nullopt;
  if (!std::holds_alternative<PayloadKind>(*kind)) return kJson;
  if (sidecar) return std::nullopt;
  return kOctetStream;
}

}  // namespace

PublishStatus rehearsal_store(RehearsalDestination& destination, std::string_view key, std::string_view bytes,
                              std::string_view content_type) {
  const auto expected = expected_content_type(key);
  // A key with no admitted type and a key whose given type differs both end in
  // refuse_rehearsal_operation for that key.
  if (!expected || *expected != content_type) return refuse(refuse_rehearsal_operation(destination, key));
  const std::string stored_key(key);
  // Storing one key twice keeps the last bytes and type, while the evidence list gains one entry
  // per call.
  destination.objects.insert_or_assign(stored_key, std::string(bytes));
  destination.content_types.insert_or_assign(stored_key, std::string(content_type));
  destination.evidence.emplace_back(RehearsalStoreEvidence{stored_key, bytes.size(), crypto::sha256_hex(bytes)});
  return {};
}

PublishResult<PreflightReport> preflight_publication(const PublicationPlan& plan, RehearsalDestination& destination,
                                                     std::uint64_t now) {
  PreflightReport report;
  // The re-verification's lines land in the report even when it fails.
  if (auto ok = reverify_plan(plan, now, report.preflight_evidence); !ok) {
    // On failure, the first object outside the flavor's staging root with a non-empty key turns
    // the result into a rehearsal refusal for that key. An empty key stops the scan, and the
    // re-verification's own refusal is returned.
    const std::string root = staging_root(plan.flavor);
    for (const PlanObject& object : plan.objects) {
      if (object.key.starts_with(root)) continue;
      if (!object.key.empty()) return refuse(refuse_rehearsal_operation(destination, object.key));
      break;
    }
    return std::unexpected(std::move(ok.error()));
  }
  for (const PlanObject& object : plan.objects) {
    // at() throws std::out_of_range if an object's key has no entry in object_bytes.
    const std::string& bytes = plan.object_bytes.at(object.key);
    if (auto ok = rehearsal_store(destination, object.key, bytes, object.content_type); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    // The line names the plan's declared size and the destination endpoint, and is redacted before
    // it is kept.
    report.log_lines.push_back(
        redact_staff_tokens(fmt::format("stored {} ({} bytes) via {}", object.key, object.size, destination.endpoint)));
  }
  // Objects are copied into the report only after every store succeeded.
  report.objects = plan.objects;
  return report;
}

}  // namespace launcher_core::publish
