#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/plan_objects.hpp"
#include "publish/publication_plan.hpp"
#include "publish/publish_refusal.hpp"

// A plan turned into production uploads: every object under its production
// key with its cache policy, in the order production receives them
// (immutable payloads before the documents that point at them), and the
// content-delivery paths to invalidate afterwards.
namespace launcher_core::publish {

// Documents (pointers, overwritten by every publication) and immutable payloads.
inline constexpr std::string_view kDocumentCacheControl = "max-age=60, must-revalidate";
inline constexpr std::string_view kPayloadCacheControl = "public, max-age=31536000, immutable";

struct UploadObject {
  std::string key;  // production key
  std::string content_type;
  std::string cache_control;
  std::string digest;  // SHA-256 of the bytes, computed again here
  std::optional<PlanObjectSignature> signature_record;
  std::uint64_t size = 0;
  friend bool operator==(const UploadObject&, const UploadObject&) = default;
};

struct UploadPlan {
  std::string flavor;
  std::vector<UploadObject> uploads;            // upload order
  std::vector<std::string> invalidation_paths;  // sorted, unique
  std::map<std::string, std::string> bytes_by_key;
  PayloadReferences references_by_key;  // production key ->
  std::uint64_t signed_at = 0;
  std::uint64_t expires_at = 0;
};

// A key ending in ".json" or ".sig" names a document.
[[nodiscard]] bool is_document_key(std::string_view key);

// Payloads before documents, then ascending key bytes.
[[nodiscard]] bool upload_order(std::string_view a, std::string_view b);

// "/" + key of every upload under the document cache policy, in list order.
[[nodiscard]] std::vector<std::string> invalidation_paths(const std::vector<UploadObject>& uploads);

// Every game manifest's rollout must be a fraction from 0 to 1.
[[nodiscard]] PublishResult<UploadPlan> build_upload_plan(const PublicationPlan& plan,
                                                          const std::optional<std::string>& staff_prefix);

}  // namespace launcher_core::publish
