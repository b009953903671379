/*
 * Checks the values of a game manifest record after it has been read, stopping at the first rule
 * that fails. `check_game_manifest` runs the identity fields first, then the delegated news
 * signing key, the sequence floor, the expiry and each platform bundle, and it ends with a URL
 * scan of the parsed document. The staff flag changes which flavor is expected and skips the
 * public URL rules. `validate_main_class` stands apart from this chain and is called on its own.
 */
#include "catalog/manifest_checks.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "catalog/grammar.hpp"
#include "catalog/platform_checks.hpp"
#include "catalog/url_rules.hpp"
#include "crypto/ed25519.hpp"
#include "text/lower_hex.hpp"
#include "text/utf8.hpp"

namespace launcher_core::catalog {

namespace {

// Counted in bytes, not scalar values; the 512 in the refusal message below must be kept equal to
// this.
constexpr std::size_t kMaxMainClassBytes = 512;

std::unexpected<CatalogError> malformed_manifest(std::string detail) {
  return refuse(CatalogError::Malformed{std::move(detail)});
}

// The fields of the manifest itself, before its news section.
CatalogStatus check_manifest_identity(const GameManifest& manifest, const VerifyExpectation& expected,
                                      StaffFlag staff) {
  // Schema is tested before any other field, so a manifest of another schema reports only this
  // error.
  if (manifest.schema != 1) {
    return malformed_manifest(fmt::format("unsupported schema version {} (expected {})", manifest.schema, 1));
  }
  if (manifest.purpose != "game-manifest") {
    return refuse(CatalogError::WrongPurpose{manifest.purpose, "game-manifest"});
  }
  // Both ids must pass their grammar before they are compared with the expectation, so a badly
  // formed id reports as such rather than as a mismatch.
  if (auto ok = require_safe_id("game", manifest.game); !ok) return ok;
  if (auto ok = require_safe_id("channel", manifest.channel); !ok) return ok;
  if (manifest.game != expected.game || manifest.channel != expected.channel) {
    return refuse(CatalogError::IdentityMismatch{});
  }
  // The flavor must be exactly "staff" when the flag is set and exactly "public" when it is clear;
  // any other text, such as "beta", is refused in either mode.
  if (manifest.flavor != (staff == StaffFlag::set ? "staff" : "public")) {
    return refuse(CatalogError::NonPublicFlavor{manifest.flavor});
  }
  // The key id grammar is the last identity rule, and its status is returned as it stands.
  return validate_key_id(manifest.key_id);
}

}  // namespace

CatalogStatus check_game_manifest(const GameManifest& manifest, const json::Value& value,
                                  const VerifyExpectation& expected, StaffFlag staff) {
  if (auto ok = check_manifest_identity(manifest, expected, staff); !ok) return ok;
  if (auto ok = check_manifest_news(manifest.news); !ok) return ok;
  if (staff == StaffFlag::clear) {
    if (auto ok = require_public_url(manifest.news.feed_url, "news.feed_url"); !ok) return ok;
  }
  // No floor means no rollback check. With a floor of 7, sequence 6 is refused as StaleSequence{6,
  // 7}, while 7 itself passes.
  if (expected.floor && manifest.release_sequence < *expected.floor) {
    return refuse(CatalogError::StaleSequence{manifest.release_sequence, *expected.floor});
  }
  // `not_after` is exclusive: a `now` equal to it already counts as expired.
  if (expected.now >= manifest.not_after) return refuse(CatalogError::Expired{manifest.not_after, expected.now});
  // Each (os, arch) pair may appear once; `emplace` reports false for a repeat, which is refused
  // before that platform's own checks.
  std::set<std::pair<OsName, ArchName>> scopes;
  for (std::size_t i = 0; i < manifest.platforms.size(); ++i) {
    const PlatformBundle& platform = manifest.platforms[i];
    if (!scopes.emplace(platform.os, platform.arch).second) {
      return refuse(
          CatalogError::DuplicatePlatform{std::string(os_word(platform.os)), std::string(arch_word(platform.arch))});
    }
    // Platforms are checked in document order, so the first failing index decides the error.
    if (auto ok = check_platform_bundle(i, platform, staff); !ok) return ok;
  }
  // The scan of every URL-shaped string in the raw value runs last, and only under the public
  // rules.
  if (staff == StaffFlag::clear) return scan_document_urls(value);
  return {};
}

CatalogStatus check_manifest_news(const ManifestNews& news) {
  // Without a delegated key, the epoch and the other news fields are not examined at all, so an
  // epoch of 0 passes here.
  if (!news.signing_key) return {};
  if (news.authority_epoch == 0) {
    return malformed_manifest("news.signing_key requires news.authority_epoch of at least 1");
  }
  if (auto ok = validate_key_id(news.signing_key->key_id); !ok) return ok;
  // The decode is asked for exactly the key length in bytes and gives none on any other length or
  // on non-lowercase hex.
  auto bytes = text::decode_lower_hex(news.signing_key->public_key_hex, crypto::kEd25519KeyBytes);
  // A correct length is not enough: the bytes must also decode as an Ed25519 point.
  if (!bytes || !crypto::decode_ed25519_public_key(
                    std::span<const std::uint8_t, crypto::kEd25519KeyBytes>(bytes->data(), crypto::kEd25519KeyBytes))) {
    return malformed_manifest("news.signing_key.public_key_hex is not an ed25519 public key");
  }
  return {};
}

CatalogStatus validate_main_class(std::string_view main_class) {
  // An empty class name is refused here as well as one that is too long.
  if (main_class.empty() || main_class.size() > kMaxMainClassBytes) {
    return malformed_manifest("main_class must be 1..512 characters");
  }
  // Each step removes one decoded sequence, so the loop ends on any input, including bytes that
  // are not valid UTF-8.
  for (std::string_view rest = main_class; !rest.empty();) {
    // Read text is well-formed UTF-8; a byte that is not (a record built by
    // hand) is no whitespace and is stepped over alone.
    auto sequence = text::decode_utf8(rest);
    // Only successfully decoded code points are tested; a byte that fails to decode can never
    // cause this refusal.
    if (sequence && is_whitespace_or_control(sequence->code_point)) {
      return malformed_manifest("main_class must not contain whitespace or control characters");
    }
    rest.remove_prefix(sequence ? sequence->length : 1);
  }
  return {};
}

}  // namespace launcher_core::catalog
