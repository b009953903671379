#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/verified_manifest.hpp"

// A dev manifest fixture standing in for the cached release of a legacy
// home's migration: verified as a fresh download would be, against the
// anchor the fixture names (or the development test root), and required to
// be the release of the game and channel being migrated.
namespace launcher_core::migrate {

struct CheckedFixture {
  trust::VerifiedManifest manifest;
  trust::TrustAnchor anchor;  // what verified it, for the dev authorization
};

// Refusals (`InvalidArgument` for "migrate_existing"): "key_id and
// public_key_hex must be supplied together or not at all", "unusable
// fixture trust anchor: {}", "fixture manifest rejected ({})" with the
// reason code, "fixture manifest binds a different game/channel". The
// trust store built for the check is never persisted. `now` is Unix
// seconds.
[[nodiscard]] std::expected<CheckedFixture, protocol::CoreError> verify_migration_fixture_manifest(
    std::string_view manifest, std::string_view sidecar, const std::optional<std::string>& key_id,
    const std::optional<std::string>& public_key_hex, std::string_view game, std::string_view channel,
    std::uint64_t now);

}  // namespace launcher_core::migrate
