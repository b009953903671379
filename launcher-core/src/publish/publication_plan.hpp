#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "publish/plan_objects.hpp"
#include "publish/publish_refusal.hpp"
#include "publish/staff_checks.hpp"

// From a release's documents and payloads, as the operator supplied them,
// to the one verified, sorted plan that every later step trusts. No I/O and
// no clock: the caller passes the bytes and the time.
namespace launcher_core::publish {

struct PublicationInputs {
  std::string flavor;  // "public" or "staff"
  SignedDocumentInput catalog;
  ManifestInputs manifests;                              // (game, channel) ->
  std::map<std::string, SignedDocumentInput> news;       // game ->
  std::map<std::string, SignedDocumentInput> launchers;  // channel ->
  std::map<std::string, std::string> payloads;           // staging sub-path -> bytes
};

// How long a plan may be uploaded after it was built.
inline constexpr std::uint64_t kPlanUploadWindowSeconds = 3600;

struct PublicationPlan {
  std::string flavor;
  std::vector<GameChannel> targets;  // sorted, unique
  std::vector<std::string> feeds;    // games of the targets, sorted, unique
  std::vector<PlanObject> objects;   // sorted by staging key
  PublisherTrust publisher;
  std::map<std::string, std::string> object_bytes;     // staging key -> bytes
  std::map<std::string, std::string> object_sidecars;  // document key -> its sidecar bytes
  PayloadReferences payload_references;                // production key ->
  std::uint64_t signed_at = 0;
  std::uint64_t expires_at = 0;  // signed_at + the window, saturating
};

// Verifies every document against the publisher and against each other and
// refuses the whole publication at the first problem.
[[nodiscard]] PublishResult<PublicationPlan> build_publication_plan(const PublicationInputs& inputs,
                                                                    const PublisherTrust& publisher, std::uint64_t now);

}  // namespace launcher_core::publish
