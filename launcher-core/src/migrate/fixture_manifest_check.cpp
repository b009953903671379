/*
 * Checks a dev manifest fixture. It builds a throwaway trust store from the fixture's anchor,
 * verifies manifest and sidecar for the requested game and channel at `now`, and returns the
 * verified manifest with that anchor.
 */
#include "migrate/fixture_manifest_check.hpp"

#include <fmt/format.h>

#include "migrate/migration_refusal.hpp"
#include "trust/dev_keys.hpp"
#include "trust/manifest_trust.hpp"

namespace launcher_core::migrate {

std::expected<CheckedFixture, protocol::CoreError> verify_migration_fixture_manifest(
    std::string_view manifest, std::string_view sidecar, const std::optional<std::string>& key_id,
    const std::optional<std::string>& public_key_hex, std::string_view game, std::string_view channel,
    std::uint64_t now) {
  auto anchor = trust::fixture_trust_anchor(key_id, public_key_hex);
  // A half-given or unusable anchor is refused before any manifest bytes are examined.
  if (!anchor) return std::unexpected(migration_refusal(std::move(anchor.error())));
  trust::PersistedTrustStore store = trust::trust_store_new(*anchor);
  const trust::ManifestTarget target{std::nullopt, std::string(game), std::string(channel), "public", std::nullopt};
  auto verified = trust::trust_verify_fresh_manifest(store, manifest, sidecar, target, now);
  if (!verified) {
    // Only the trust error's reason code reaches the refusal text.
    return std::unexpected(migration_refusal(
        fmt::format("fixture manifest rejected ({})", trust::trust_error_reason_code(verified.error()))));
  }
  // Compared after verification, so a manifest naming another game or channel is refused even
  // though it verified.
  if (verified->manifest.game != game || verified->manifest.channel != channel) {
    return std::unexpected(migration_refusal("fixture manifest binds a different game/channel"));
  }
  return CheckedFixture{std::move(*verified), std::move(*anchor)};
}

}  // namespace launcher_core::migrate
