/*
 * Converts anchors to and from JSON through the record codec and validates the hex and key
 * material that may enter trust. `decode_trust_hex` checks the hex, `decode_public_key_hex` builds
 * on it to refuse keys that cannot be points or are of small order, and `trust_anchor_new` applies
 * both checks to a whole anchor.
 */
#include "trust/trust_anchor.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "catalog/grammar.hpp"
#include "json/record_codec.hpp"
#include "text/lower_hex.hpp"
#include "trust/small_order_key.hpp"

namespace launcher_core::trust {

std::string serialize_trust_anchor(const TrustAnchor& anchor) { return json::to_text(anchor); }

json::Result<TrustAnchor> deserialize_trust_anchor(std::string_view text) { return json::from_text<TrustAnchor>(text); }

json::Result<std::vector<TrustAnchor>> deserialize_trust_anchor_list(std::string_view text) {
  return json::from_text<std::vector<TrustAnchor>>(text);
}

catalog::CatalogResult<std::vector<std::uint8_t>> decode_trust_hex(std::string_view label, std::string_view text,
                                                                   std::size_t count) {
  // A failed decode means the wrong length or a character outside lowercase hex; both give the
  // same refusal.
  auto bytes = text::decode_lower_hex(text, count);
  if (!bytes) {
    return catalog::refuse(catalog::CatalogError::BadSidecar{
        fmt::format("trust material '{}' is not {} lowercase hex characters", label, 2 * count)});
  }
  return std::move(*bytes);
}

TrustResult<crypto::Ed25519PublicKey> decode_public_key_hex(std::string_view text) {
  auto bytes = decode_trust_hex("public key", text, crypto::kEd25519KeyBytes);
  if (!bytes) return trust_refuse(std::move(bytes.error()));
  // After a successful decode the vector holds exactly `kEd25519KeyBytes` bytes, so the
  // fixed-extent span covers the whole buffer.
  auto key =
      crypto::decode_ed25519_public_key(std::span<const std::uint8_t, crypto::kEd25519KeyBytes>(bytes->data(), 32));
  // A point that does not decode and a small-order point both become `UntrustedKey`, so callers
  // cannot tell them apart.
  if (!key || has_small_order(*key)) return trust_refuse(TrustError::UntrustedKey{});
  return std::move(*key);
}

TrustResult<TrustAnchor> trust_anchor_new(std::string key_id, std::string public_key_hex, std::uint32_t version) {
  // The key id is checked first, so an anchor with both a bad id and a bad key reports the id's
  // `Catalog` error.
  if (auto ok = catalog::validate_key_id(key_id); !ok) return trust_refuse(std::move(ok.error()));
  if (auto key = decode_public_key_hex(public_key_hex); !key) return trust_refuse(std::move(key.error()));
  return TrustAnchor{version, std::move(key_id), std::move(public_key_hex)};
}

}  // namespace launcher_core::trust

LAUNCHER_JSON_COMPILE(launcher_core::trust::TrustAnchor);
