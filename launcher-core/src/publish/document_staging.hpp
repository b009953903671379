#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/plan_objects.hpp"
#include "publish/publish_refusal.hpp"

// A plan's object before its digest is taken, and the staging of one
// signed document as two such objects: the document and its ".sig".
namespace launcher_core::publish {

struct StagedObject {
  std::string key;  // staging key
  std::string bytes;
  std::string content_type;
  std::optional<PlanObjectSignature> signature_record;  // signed documents only
  std::optional<std::string> sidecar;                   // signed documents only
};

// Appends the document object (with its signature record and sidecar) and
// then its ".sig" object. The sidecar must parse and be bound to
// `context` and the publisher's key; its signature is not verified here
// (the plan has done that).
[[nodiscard]] PublishStatus stage_signed_document(std::string_view publisher_key_id, std::vector<StagedObject>& staged,
                                                  std::string key, const SignedDocumentInput& document,
                                                  std::string_view context);

}  // namespace launcher_core::publish
