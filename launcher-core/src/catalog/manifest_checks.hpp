#pragma once
#include <string_view>

#include "catalog/catalog_error.hpp"
#include "catalog/game_manifest.hpp"
#include "catalog/platform_checks.hpp"
#include "catalog/verify_expectation.hpp"
#include "json/value.hpp"

// The rules on the values of a game manifest, run after it has been read
// into its record. Each function returns nothing or its first failing
// rule; the order below is the order a manifest meets them, so the first
// failure decides the error. All pure: the manifest and the value are only
// read.
namespace launcher_core::catalog {

// The whole manifest, in this order: schema 1, purpose "game-manifest",
// safe game and channel ids, the expected game and channel, the flavor of
// `staff`, the key id grammar, the news section, (public) the news feed's
// URL, the sequence floor, the expiry, every platform in order, and
// (public) the scan of every URL-shaped string of `value`, the parsed
// document the manifest was read from.
[[nodiscard]] CatalogStatus check_game_manifest(const GameManifest& manifest, const json::Value& value,
                                                const VerifyExpectation& expected, StaffFlag staff);

// Examines nothing when no signing key is delegated; otherwise an
// authority epoch of at least 1, the key id grammar and a public key that
// is 64 lowercase hex characters naming an Ed25519 point.
[[nodiscard]] CatalogStatus check_manifest_news(const ManifestNews& news);

// 1 to 512 bytes, without whitespace or control characters (non-ASCII
// letters pass).
[[nodiscard]] CatalogStatus validate_main_class(std::string_view main_class);

}  // namespace launcher_core::catalog
