/*
 * Reads and checks detached signature sidecars. parse_detached_signature turns sidecar bytes into
 * a DetachedSignature through admission steps like those for documents. verify_detached_signature
 * then compares the sidecar's algorithm, context and key id with what the caller expects, and runs
 * ed25519 over signed_message: the role's context followed by the SHA-256 of the document bytes.
 * Apart from the size and canary checks, every refusal is BadSidecar except a failed verification,
 * which is BadSignature.
 */
#include "catalog/detached_signature.hpp"

#include <fmt/format.h>

#include "catalog/admission.hpp"
#include "catalog/deployment.hpp"
#include "catalog/staff_material.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256.hpp"
#include "json/record_codec.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::catalog {

namespace {

std::unexpected<CatalogError> bad_sidecar(std::string detail) {
  return refuse(CatalogError::BadSidecar{std::move(detail)});
}

// Exactly `n` bytes as 2n lowercase hex characters, or the sidecar's
// complaint naming the field.
CatalogResult<std::vector<std::uint8_t>> decode_field(std::string_view label, std::string_view text, std::size_t n) {
  // n bytes need 2n characters: a 32-byte ed25519 key must be exactly 64 lowercase hex characters
  // and a 64-byte signature 128, otherwise the complaint names that count.
  auto bytes = text::decode_lower_hex(text, n);
  if (!bytes) return bad_sidecar(fmt::format("sidecar field '{}' is not {} lowercase hex characters", label, 2 * n));
  return std::move(*bytes);
}

}  // namespace

std::string_view signing_context(SigningRole role) {
  switch (role) {
    case SigningRole::catalog:
      return deployment::kCatalogContext;
    case SigningRole::manifest:
      return deployment::kManifestContext;
    case SigningRole::news:
      return deployment::kNewsContext;
    case SigningRole::launcher:
      return deployment::kLauncherContext;
  }
  return {};
}

CatalogResult<DetachedSignature> parse_detached_signature(std::string_view bytes) {
  if (auto ok = check_size_bound(DocumentKind::sidecar, bytes); !ok) return std::unexpected(ok.error());
  if (auto ok = check_raw_canary(bytes); !ok) return std::unexpected(ok.error());
  // The size and canary failures keep their own codes; from here on every failure becomes
  // BadSidecar, with text naming the step that failed.
  auto value = parse_json_document(bytes);
  if (!value) return bad_sidecar(fmt::format("sidecar is not valid JSON ({})", value.error()));
  // Unlike the documents, the sidecar checks its member names before it
  // looks for staff material.
  if (auto ok = reject_unknown_fields(DocumentKind::sidecar, *value); !ok) return bad_sidecar(ok.error().message());
  if (auto ok = scan_staff_material(*value); !ok) return bad_sidecar("sidecar carries staff material");
  auto sidecar = json::from_value<DetachedSignature>(*value);
  if (!sidecar) return bad_sidecar(fmt::format("sidecar shape invalid ({})", kShapeDetail));
  return std::move(*sidecar);
}

std::string signed_message(std::string_view context, std::string_view document) {
  const crypto::Sha256Digest digest = crypto::sha256(document);
  std::string message(context);
  // The message is the context bytes followed by the 32 raw digest bytes, so 17 + 32 = 49 bytes
  // for the catalog role. Changing any document byte changes the signed message.
  message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return message;
}

CatalogStatus verify_detached_signature(std::string_view public_key_hex, std::string_view context,
                                        std::string_view expected_key_id, std::string_view document,
                                        const DetachedSignature& sidecar) {
  // The string comparisons come before any decoding, so a sidecar for the wrong role or key is
  // refused before the key or signature is decoded.
  if (sidecar.algorithm != kSidecarAlgorithm) {
    return bad_sidecar(fmt::format("sidecar algorithm is not the frozen '{}'", kSidecarAlgorithm));
  }
  if (sidecar.context != context) {
    return bad_sidecar(fmt::format("sidecar context does not match the expected role '{}'", context));
  }
  if (sidecar.key_id != expected_key_id) return bad_sidecar("sidecar key identity does not match the expected key");

  auto key_bytes = decode_field("public key", public_key_hex, crypto::kEd25519KeyBytes);
  if (!key_bytes) return std::unexpected(key_bytes.error());
  // The fixed-extent span relies on decode_field having returned exactly kEd25519KeyBytes bytes.
  auto key = crypto::decode_ed25519_public_key(
      std::span<const std::uint8_t, crypto::kEd25519KeyBytes>(key_bytes->data(), crypto::kEd25519KeyBytes));
  if (!key) return bad_sidecar(fmt::format("public key is not a valid ed25519 point: {}", key.error().description));
  auto signature = decode_field("signature", sidecar.signature, crypto::kEd25519SignatureBytes);
  if (!signature) return std::unexpected(signature.error());

  const std::string message = signed_message(context, document);
  if (!crypto::ed25519_verify(*key, message,
                              std::span<const std::uint8_t, crypto::kEd25519SignatureBytes>(
                                  signature->data(), crypto::kEd25519SignatureBytes))) {
    return refuse(CatalogError::BadSignature{});
  }
  return {};
}

std::string write_detached_signature(const DetachedSignature& sidecar) { return json::to_text(sidecar); }

}  // namespace launcher_core::catalog

LAUNCHER_JSON_COMPILE(launcher_core::catalog::DetachedSignature);
