/*
 * Turns one signed document into the two staged objects a plan records. The sidecar is parsed and
 * its role and key are checked against the arguments, but its signature is not verified.
 */
#include "publish/document_staging.hpp"

#include <fmt/format.h>

#include "catalog/detached_signature.hpp"
#include "crypto/sha256.hpp"

namespace launcher_core::publish {

PublishStatus stage_signed_document(std::string_view publisher_key_id, std::vector<StagedObject>& staged,
                                    std::string key, const SignedDocumentInput& document, std::string_view context) {
  auto sidecar = catalog::parse_detached_signature(document.sidecar);
  if (!sidecar) return refuse(refusal_from_catalog_error(sidecar.error()));
  // Both the context and the key id must match, so a sidecar signed for another role or key is
  // refused even if it would verify.
  if (sidecar->context != context || sidecar->key_id != publisher_key_id) {
    return refuse(other_refusal("bad-sidecar", "staged sidecar role binding"));
  }
  // The ".sig" key is built before `key` is moved into the first object below, so this line must
  // stay first.
  std::string sidecar_key = fmt::format("{}.sig", key);
  // The digest covers the raw sidecar bytes, which lets re-verification detect a sidecar that
  // changed after staging.
  PlanObjectSignature record{sidecar->key_id, sidecar->signature, crypto::sha256_hex(document.sidecar),
                             std::string(context)};
  staged.push_back(
      StagedObject{std::move(key), document.bytes, "application/json", std::move(record), document.sidecar});
  staged.push_back(
      StagedObject{std::move(sidecar_key), document.sidecar, "application/json", std::nullopt, std::nullopt});
  return {};
}

}  // namespace launcher_core::publish
