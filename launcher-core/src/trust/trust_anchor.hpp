#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "crypto/ed25519.hpp"
#include "json/json.hpp"
#include "trust/trust_error.hpp"

// A trust anchor: the root signing identity a store believes (a key id, an
// Ed25519 public key as hex, a version). Also the standalone development
// authorisation key kept beside a dev-verified manifest.
namespace launcher_core::trust {

// Holds its texts exactly as given; the decoded key is not kept.
struct TrustAnchor {
  std::uint32_t version = 0;
  std::string key_id;
  std::string public_key_hex;
  friend bool operator==(const TrustAnchor&, const TrustAnchor&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<TrustAnchor>) {
  namespace j = json;
  using R = TrustAnchor;
  return j::record<R>("TrustAnchor",
                      j::field("version", &R::version),
                      j::field("key_id", &R::key_id),
                      j::field("public_key_hex", &R::public_key_hex))
      .refuse_unknown();
}
// clang-format on

// Compact JSON, keys in declaration order.
[[nodiscard]] std::string serialize_trust_anchor(const TrustAnchor& anchor);
// Object or array form; undeclared keys refused. Checks no value.
[[nodiscard]] json::Result<TrustAnchor> deserialize_trust_anchor(std::string_view text);
[[nodiscard]] json::Result<std::vector<TrustAnchor>> deserialize_trust_anchor_list(std::string_view text);

// Exactly `count` bytes from 2 * `count` lowercase hex characters; else
// `bad-sidecar` "trust material '<label>' is not <2 * count> lowercase hex
// characters".
[[nodiscard]] catalog::CatalogResult<std::vector<std::uint8_t>> decode_trust_hex(std::string_view label,
                                                                                 std::string_view text,
                                                                                 std::size_t count);

// A public key that may enter trust: 64 lowercase hex characters
// (`Catalog`, "bad-sidecar"), a canonically encoded curve point of more
// than small order (`UntrustedKey` otherwise).
[[nodiscard]] TrustResult<crypto::Ed25519PublicKey> decode_public_key_hex(std::string_view text);

// Validates an anchor from untrusted text: the key id grammar first
// (`Catalog`, "malformed"), then the public key as `decode_public_key_hex`.
[[nodiscard]] TrustResult<TrustAnchor> trust_anchor_new(std::string key_id, std::string public_key_hex,
                                                        std::uint32_t version);

}  // namespace launcher_core::trust
