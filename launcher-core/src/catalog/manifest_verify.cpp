/*
 * Turns manifest bytes into a checked `GameManifest` in one of two ways. The signed path checks
 * the raw bytes and then the detached signature before any parsing. It then reads the record,
 * requires the payload's key id to equal the trusted one, and runs `check_game_manifest`. The
 * unsigned path admits, reads and checks the bytes under the public rules.
 */
#include "catalog/manifest_verify.hpp"

#include "catalog/admission.hpp"
#include "catalog/detached_signature.hpp"
#include "catalog/manifest_checks.hpp"

namespace launcher_core::catalog {

CatalogResult<GameManifest> verify_signed_game_manifest(std::string_view bytes, std::string_view sidecar,
                                                        std::string_view public_key_hex,
                                                        const VerifyExpectation& expected, std::string_view key_id,
                                                        StaffFlag staff) {
  // The size and canary checks come before the signature check, and the signature check comes
  // before parsing, so the JSON parser only ever sees bytes whose signature has already been
  // verified.
  if (auto ok = check_size_bound(DocumentKind::manifest, bytes); !ok) return std::unexpected(ok.error());
  if (auto ok = check_raw_canary(bytes); !ok) return std::unexpected(ok.error());
  auto signature = parse_detached_signature(sidecar);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok =
          verify_detached_signature(public_key_hex, signing_context(SigningRole::manifest), key_id, bytes, *signature);
      !ok) {
    return std::unexpected(ok.error());
  }
  auto value = parse_document_json(DocumentKind::manifest, bytes);
  if (!value) return std::unexpected(value.error());
  auto manifest = read_document<GameManifest>(DocumentKind::manifest, *value);
  // `read_document` already yields a `CatalogResult<GameManifest>`, so a failure is returned as it
  // is, shape error included.
  if (!manifest) return manifest;
  // The sidecar named the trusted key; the signed payload must name it too.
  if (manifest->key_id != key_id) {
    return refuse(CatalogError::BadSidecar{"payload key identity does not match the expected key"});
  }
  if (auto ok = check_game_manifest(*manifest, *value, expected, staff); !ok) return std::unexpected(ok.error());
  return manifest;
}

// The staff flag is fixed to clear here: unsigned manifests are always judged under the public
// rules.
CatalogResult<GameManifest> parse_and_check_game_manifest(std::string_view bytes, const VerifyExpectation& expected) {
  auto value = admit_document(DocumentKind::manifest, bytes);
  if (!value) return std::unexpected(value.error());
  auto manifest = read_document<GameManifest>(DocumentKind::manifest, *value);
  if (!manifest) return manifest;
  if (auto ok = check_game_manifest(*manifest, *value, expected, StaffFlag::clear); !ok) {
    return std::unexpected(ok.error());
  }
  return manifest;
}

}  // namespace launcher_core::catalog
