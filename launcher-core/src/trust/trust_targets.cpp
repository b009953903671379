/*
 * Implements the shared steps before trusted verification: the flavor word becomes the staff flag,
 * two names join into a store key, and a sidecar is bounded, parsed and matched against the role's
 * context and the anchor's key id. Each failing check returns its refusal through `trust_refuse`,
 * and no later check runs.
 */
#include "trust/trust_targets.hpp"

#include <utility>

namespace launcher_core::trust {

namespace {
// Compared with the sidecar's raw byte count before any parsing, so 4096 bytes pass and 4097 are
// refused.
constexpr std::size_t kSidecarLimit = 4096;
}  // namespace

NewsTarget news_target_public(std::string game) { return NewsTarget{std::move(game), "public"}; }

TrustResult<catalog::StaffFlag> parse_flavor(std::string_view flavor) {
  if (flavor == "public") return catalog::StaffFlag::clear;
  if (flavor == "staff") return catalog::StaffFlag::set;
  return trust_refuse(TrustError::WrongTarget{});
}

std::string trust_key_format(std::string_view game, std::string_view second) {
  std::string key;
  key.reserve(game.size() + 1 + second.size());
  key.append(game).append("/").append(second);
  return key;
}

TrustResult<CheckedSidecar> trust_check_sidecar(const TrustAnchor& anchor, std::string_view sidecar,
                                                std::string_view context) {
  if (sidecar.size() > kSidecarLimit) {
    return trust_refuse(
        catalog::CatalogError(catalog::CatalogError::OversizePayload{"sidecar", sidecar.size(), kSidecarLimit}));
  }
  auto parsed = catalog::parse_detached_signature(sidecar);
  if (!parsed) return trust_refuse(std::move(parsed.error()));
  // Context is compared before the key id, so a sidecar meant for another role is `WrongTarget`
  // even when the anchor's key signed it.
  if (parsed->context != context) return trust_refuse(TrustError::WrongTarget{});
  if (parsed->key_id != anchor.key_id) return trust_refuse(TrustError::UntrustedKey{});
  // The public key comes from the anchor, not the sidecar.
  return CheckedSidecar{std::move(*parsed), anchor.public_key_hex, anchor.key_id};
}

}  // namespace launcher_core::trust
