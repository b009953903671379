/*
 * Turns a publication plan into an upload plan. Each object gets its production key, cache policy,
 * digest and size, and manifests have their rollout checked. Payload references are rekeyed to
 * production keys. Uploads are ordered payloads first, then documents, and the document keys
 * become sorted, deduplicated invalidation paths.
 */
#include "publish/upload_plan.hpp"

#include <algorithm>
#include <cmath>

#include "catalog/game_manifest.hpp"
#include "crypto/sha256.hpp"
#include "publish/internal/key_segments.hpp"
#include "publish/production_keys.hpp"

namespace launcher_core::publish {

namespace {

using internal::kSidecarSuffix;

PublishStatus check_rollout(std::string_view flavor, const PlanObject& object, const std::string& bytes) {
  // Only manifests are checked: sidecars and keys that do not classify as a ManifestKind under the
  // flavor's staging root pass.
  if (object.key.ends_with(kSidecarSuffix)) return {};
  auto kind = classify_plan_key(staging_root(flavor), object.key);
  if (!kind || !std::holds_alternative<ManifestKind>(*kind)) return {};
  auto manifest = catalog::parse_game_manifest_json(bytes);
  if (!manifest) return refuse(malformed_refusal("plan manifest payload does not parse"));
  const double rollout = manifest->rollout;
  // Negative zero compares equal to zero and passes.
  if (!std::isfinite(rollout) || rollout < 0.0 || rollout > 1.0) {
    return refuse(other_refusal("bad-rollout", "per-game manifest rollout must be a finite 0.0..=1.0 fraction"));
  }
  return {};
}

}  // namespace

bool is_document_key(std::string_view key) { return key.ends_with(".json") || key.ends_with(kSidecarSuffix); }

bool upload_order(std::string_view a, std::string_view b) {
  const bool a_document = is_document_key(a);
  const bool b_document = is_document_key(b);
  // Payloads sort before documents, each group by byte-wise key, so documents upload only after
  // all payloads.
  if (a_document != b_document) return b_document;
  return a < b;
}

std::vector<std::string> invalidation_paths(const std::vector<UploadObject>& uploads) {
  std::vector<std::string> paths;
  for (const UploadObject& upload : uploads) {
    if (upload.cache_control == kDocumentCacheControl) paths.push_back("/" + upload.key);
  }
  return paths;
}

PublishResult<UploadPlan> build_upload_plan(const PublicationPlan& plan,
                                            const std::optional<std::string>& staff_prefix) {
  // The staff prefix must be given exactly when the flavor is "staff"; a mismatch is refused
  // before any key is mapped.
  if ((plan.flavor == "staff") != staff_prefix.has_value()) return refuse(PublishRefusal::FlavorMismatch{});
  UploadPlan out;
  for (const PlanObject& object : plan.objects) {
    auto key = production_key_for(staff_prefix, plan.flavor, object.key);
    if (!key) return std::unexpected(std::move(key.error()));
    const auto bytes = plan.object_bytes.find(object.key);
    if (bytes == plan.object_bytes.end()) return refuse(malformed_refusal("plan object has no bytes"));
    if (auto ok = check_rollout(plan.flavor, object, bytes->second); !ok) return std::unexpected(ok.error());
    // The cache policy follows the production key: keys ending in .json or the sidecar suffix get
    // the document policy.
    const std::string_view cache = is_document_key(*key) ? kDocumentCacheControl : kPayloadCacheControl;
    out.uploads.push_back(UploadObject{*key, object.content_type, std::string(cache), crypto::sha256_hex(bytes->second),
                                       object.signature_record, bytes->second.size()});
    // A later object with the same production key replaces the stored bytes.
    out.bytes_by_key.insert_or_assign(std::move(*key), bytes->second);
  }
  const std::string root = staging_root(plan.flavor);
  for (const auto& [key, reference] : plan.payload_references) {
    // Reference keys are relative to the staging root; prefixing it forms the key
    // production_key_for maps.
    auto production = production_key_for(staff_prefix, plan.flavor, root + key);
    if (!production) return std::unexpected(std::move(production.error()));
    out.references_by_key.insert_or_assign(std::move(*production), reference);
  }
  std::stable_sort(out.uploads.begin(), out.uploads.end(),
                   [](const UploadObject& a, const UploadObject& b) { return upload_order(a.key, b.key); });
  out.invalidation_paths = invalidation_paths(out.uploads);
  std::sort(out.invalidation_paths.begin(), out.invalidation_paths.end());
  out.invalidation_paths.erase(std::unique(out.invalidation_paths.begin(), out.invalidation_paths.end()),
                               out.invalidation_paths.end());
  out.flavor = plan.flavor;
  out.signed_at = plan.signed_at;
  out.expires_at = plan.expires_at;
  return out;
}

}  // namespace launcher_core::publish
