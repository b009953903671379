#pragma once
#include <string>
#include <string_view>

#include "catalog/catalog_error.hpp"
#include "json/record.hpp"

// Detached signature sidecars: the ".sig" file beside every signed release
// document, carrying an Ed25519 signature over the signing role's context
// followed by the SHA-256 of the document's exact bytes. The signature is
// always verified before the document is parsed.
namespace launcher_core::catalog {

// The frozen algorithm name.
inline constexpr std::string_view kSidecarAlgorithm = "ed25519-sha256";

// The roles that sign; each has its own context, so a signature made for
// one role never verifies as another's.
enum class SigningRole { catalog, manifest, news, launcher };

// The role's context (ASCII, 17, 18, 14 and 18 bytes), from deployment.hpp.
[[nodiscard]] std::string_view signing_context(SigningRole role);

struct DetachedSignature {
  std::string algorithm;  // must be kSidecarAlgorithm
  std::string key_id;     // must be the expected key's id
  std::string context;    // must be the verified role's context
  std::string signature;  // 128 lowercase hex characters: R then S
  friend bool operator==(const DetachedSignature&, const DetachedSignature&) = default;
};

// Four required strings; undeclared members refused; also read from an
// array of the four in this order. Written in this order.
// clang-format off
constexpr auto json_record(json::Tag<DetachedSignature>) {
  namespace j = json;
  using R = DetachedSignature;
  return j::record<R>("DetachedSignature",
                      j::field("algorithm", &R::algorithm),
                      j::field("key_id", &R::key_id),
                      j::field("context", &R::context),
                      j::field("signature", &R::signature))
      .refuse_unknown();
}
// clang-format on

// Reads a sidecar: its 4096-byte bound (`oversize-payload`), the canary in
// its raw bytes (`staff-material-forbidden`), then JSON, member names,
// staff material and shape, each refused as `bad-sidecar`. Values are
// checked by `verify_detached_signature`, not here.
[[nodiscard]] CatalogResult<DetachedSignature> parse_detached_signature(std::string_view bytes);

// The signed message: the context bytes, then the 32 raw bytes of the
// document's SHA-256.
[[nodiscard]] std::string signed_message(std::string_view context, std::string_view document);

// Checks, in this order: the algorithm, the context, the key id (all
// before any decoding or hashing), the public key's hex and its point, the
// signature's hex (each `bad-sidecar`), then the signature itself
// (`bad-signature`). `public_key_hex` is the caller's trusted key, 64
// lowercase hex characters; its faults are still worded as the sidecar's.
[[nodiscard]] CatalogStatus verify_detached_signature(std::string_view public_key_hex, std::string_view context,
                                                      std::string_view expected_key_id, std::string_view document,
                                                      const DetachedSignature& sidecar);

// The JSON text of a sidecar, members in declaration order (for the release
// tooling and for tests).
[[nodiscard]] std::string write_detached_signature(const DetachedSignature& sidecar);

}  // namespace launcher_core::catalog
