#pragma once
#include <string_view>

#include "catalog/catalog_error.hpp"
#include "catalog/game_manifest.hpp"
#include "catalog/verify_expectation.hpp"

// The two ways a game manifest is accepted: signed, against the key a
// caller trusts (the trust layer's verification), and unsigned, as one
// document of a release graph that the release tooling is about to
// publish.
namespace launcher_core::catalog {

// In this order: the 262144-byte bound, the staff canary in the raw bytes,
// the sidecar, its signature over the bytes under the manifest role's
// context and `key_id` (before any parsing), the JSON parse with its
// staff-material and member-name scans, the typed reading (the manifest
// shape error), the manifest's own `key_id` equal to `key_id`
// (`bad-sidecar`), then `check_game_manifest`. `public_key_hex` is 64
// lowercase hex characters.
[[nodiscard]] CatalogResult<GameManifest> verify_signed_game_manifest(std::string_view bytes, std::string_view sidecar,
                                                                      std::string_view public_key_hex,
                                                                      const VerifyExpectation& expected,
                                                                      std::string_view key_id, StaffFlag staff);

// The same without sidecar, signature and key id comparison, always under
// the public rules: admission as a "manifest", the typed reading, then
// `check_game_manifest`.
[[nodiscard]] CatalogResult<GameManifest> parse_and_check_game_manifest(std::string_view bytes,
                                                                        const VerifyExpectation& expected);

}  // namespace launcher_core::catalog
