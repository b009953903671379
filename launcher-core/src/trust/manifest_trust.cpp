/*
 * Verifies game manifests against the trust store and checks cached ones again from their
 * receipts. The fresh path checks the sidecar against the current anchor, verifies the signed
 * manifest above a floor kept per game and channel, matches flavor and platform, and vets any
 * delegated news key and its authority epoch. Only then does it write to the store: the news
 * authority, the raised floor, and a receipt carrying the SHA-256 of the bytes. The cached path
 * writes nothing: it checks the receipt's schema, target and digest, picks the current or a
 * retired anchor, and re-runs the signature check with no floor.
 */
#include "trust/manifest_trust.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "catalog/manifest_verify.hpp"
#include "crypto/sha256.hpp"
#include "text/lower_hex.hpp"
#include "trust/small_order_key.hpp"

namespace launcher_core::trust {

namespace {

bool has_platform(const catalog::GameManifest& manifest, const std::optional<TargetPlatform>& platform) {
  // A target with no platform matches any manifest.
  if (!platform) return true;
  return std::any_of(manifest.platforms.begin(), manifest.platforms.end(), [&](const catalog::PlatformBundle& b) {
    return b.os == platform->os && b.arch == platform->arch;
  });
}

// What the verifier does not know: the flavor word and the platform.
TrustStatus check_flavor_and_platform(const catalog::GameManifest& manifest, const ManifestTarget& target) {
  if (manifest.flavor != target.flavor || !has_platform(manifest, target.platform)) {
    return trust_refuse(TrustError::WrongTarget{});
  }
  return {};
}

// A delegated news key enters trust here. The manifest checks made sure it
// is a curve point; one of small order would let anyone sign that game's
// news, so it is refused like a key that is no point at all.
TrustStatus check_delegated_key(const catalog::ManifestNews& news) {
  // A manifest without a delegated key needs no check.
  if (!news.signing_key) return {};
  // Bad hex, a byte string that is not a point and a small-order point all end in the same
  // Malformed refusal.
  auto bytes = text::decode_lower_hex(news.signing_key->public_key_hex, crypto::kEd25519KeyBytes);
  if (bytes) {
    auto key = crypto::decode_ed25519_public_key(
        std::span<const std::uint8_t, crypto::kEd25519KeyBytes>(bytes->data(), crypto::kEd25519KeyBytes));
    if (key && !has_small_order(*key)) return {};
  }
  return trust_refuse(catalog::CatalogError(
      catalog::CatalogError::Malformed{"news.signing_key.public_key_hex is not an ed25519 public key"}));
}

// The authority the manifest asks for, against the one stored under its
// game and the target's flavor: none is inserted, a lower epoch replaced, a
// higher one kept (the manifest still passes); at the same epoch the same
// key (or none on both sides) refreshes the entry, another key is refused.
// Returns the entry to store, or nothing when the stored one stays.
TrustResult<std::optional<NewsAuthority>> news_authority_update(const PersistedTrustStore& store,
                                                                const std::string& key,
                                                                const catalog::GameManifest& manifest) {
  // The candidate records the version of the anchor under which it was accepted.
  NewsAuthority candidate{manifest.news.authority_epoch, manifest.news.signing_key, store.anchor.version};
  const auto stored = store.news_authorities.find(key);
  // With a stored epoch of 3, a manifest at epoch 4 replaces the entry, 2 leaves it, and 3
  // refreshes it with the same key or is refused with another.
  if (stored == store.news_authorities.end() || stored->second.epoch < candidate.epoch) return {std::move(candidate)};
  if (stored->second.epoch > candidate.epoch) return {std::nullopt};
  if (stored->second.signing_key != candidate.signing_key) {
    return trust_refuse(catalog::CatalogError(catalog::CatalogError::Malformed{
        "manifest changes the news signing key without raising news.authority_epoch"}));
  }
  return {std::move(candidate)};
}

}  // namespace

std::uint64_t trust_manifest_floor(const PersistedTrustStore& store, std::string_view game, std::string_view channel) {
  // Floors are keyed by game and channel through trust_key_format; a pair never accepted has floor
  // 0.
  const auto found = store.manifest_floors.find(trust_key_format(game, channel));
  return found == store.manifest_floors.end() ? 0 : found->second;
}

TrustResult<ManifestAndReceipt> trust_verify_manifest(PersistedTrustStore& store, std::string_view bytes,
                                                      std::string_view sidecar, const ManifestTarget& target,
                                                      std::uint64_t now) {
  auto checked = trust_check_sidecar(store.anchor, sidecar, catalog::signing_context(catalog::SigningRole::manifest));
  if (!checked) return trust_refuse(std::move(checked.error()));
  std::uint64_t floor = trust_manifest_floor(store, target.game, target.channel);
  // The target's minimum can only raise the floor, never lower it.
  if (target.minimum_sequence) floor = std::max(floor, *target.minimum_sequence);
  const catalog::VerifyExpectation expected{floor, target.game, target.channel, now};
  // The flavor word becomes the verifier's mode before verification; an unknown flavor is refused
  // with parse_flavor's error.
  auto mode = parse_flavor(target.flavor);
  if (!mode) return trust_refuse(std::move(mode.error()));
  auto manifest =
      catalog::verify_signed_game_manifest(bytes, sidecar, checked->public_key_hex, expected, checked->key_id, *mode);
  if (!manifest) return trust_refuse(std::move(manifest.error()));
  // Nothing has been written to the store yet, so every refusal up to the authority check leaves
  // it unchanged.
  if (auto ok = check_flavor_and_platform(*manifest, target); !ok) return trust_refuse(std::move(ok.error()));
  if (auto ok = check_delegated_key(manifest->news); !ok) return trust_refuse(std::move(ok.error()));
  // News authority is keyed by game and flavor, not channel, so all channels of one flavor share
  // one entry.
  const std::string news_key = trust_key_format(manifest->game, target.flavor);
  // Computed without writing, so a refusal here still leaves the store untouched.
  auto authority = news_authority_update(store, news_key, *manifest);
  if (!authority) return trust_refuse(std::move(authority.error()));

  // Accepted: from here on nothing can fail.
  if (*authority) store.news_authorities[news_key] = std::move(**authority);
  // The same game-and-channel key that trust_manifest_floor reads; a release at 7 under a stored
  // floor of 9 leaves 9.
  std::uint64_t& stored_floor = store.manifest_floors[trust_key_format(target.game, target.channel)];
  stored_floor = std::max(stored_floor, manifest->release_sequence);
  // The digest covers the exact bytes given, so later changes to the cached copy are caught;
  // schema 1 is the only one reverification accepts.
  InstallReceipt receipt{1,
                         manifest->game,
                         manifest->channel,
                         manifest->release_sequence,
                         crypto::sha256_hex(bytes),
                         store.anchor.key_id,
                         store.anchor.version};
  return ManifestAndReceipt{std::move(*manifest), std::move(receipt)};
}

TrustResult<VerifiedManifest> trust_verify_fresh_manifest(PersistedTrustStore& store, std::string_view bytes,
                                                          std::string_view sidecar, const ManifestTarget& target,
                                                          std::uint64_t now) {
  // Makes the same store updates as trust_verify_manifest, then copies the bytes into the verified
  // manifest tagged as fixture verification.
  auto verified = trust_verify_manifest(store, bytes, sidecar, target, now);
  if (!verified) return trust_refuse(std::move(verified.error()));
  return verified_manifest_new(std::move(verified->manifest), std::string(bytes), std::move(verified->receipt),
                               Verification::fixture);
}

const TrustAnchor* find_retired_anchor(const std::vector<TrustAnchor>& retired, const InstallReceipt& receipt) {
  // Key id and version must both match, so the same key id under another version is not accepted.
  const auto found = std::find_if(retired.begin(), retired.end(), [&](const TrustAnchor& anchor) {
    return anchor.key_id == receipt.key_id && anchor.version == receipt.anchor_version;
  });
  return found == retired.end() ? nullptr : &*found;
}

TrustResult<catalog::GameManifest> trust_reverify_with_receipt(const PersistedTrustStore& store, std::string_view bytes,
                                                               std::string_view sidecar, const InstallReceipt& receipt,
                                                               const ManifestTarget& target) {
  using catalog::CatalogError;
  if (receipt.schema != 1) {
    return trust_refuse(CatalogError(CatalogError::Malformed{"install receipt has an unknown schema version"}));
  }
  if (receipt.game != target.game || receipt.channel != target.channel) {
    return trust_refuse(TrustError::WrongTarget{});
  }
  // Any change to the cached bytes since the receipt was issued is caught here, before any
  // signature work.
  if (crypto::sha256_hex(bytes) != receipt.manifest_digest) {
    return trust_refuse(CatalogError(CatalogError::ManifestDigestMismatch{receipt.game, receipt.channel}));
  }
  // The current anchor is tried first; a receipt from a rotated-out key verifies only if that
  // exact anchor is in the retired list.
  const TrustAnchor* anchor = &store.anchor;
  if (receipt.key_id != anchor->key_id || receipt.anchor_version != anchor->version) {
    anchor = find_retired_anchor(store.retired_anchors, receipt);
    if (anchor == nullptr) return trust_refuse(TrustError::UntrustedKey{});
  }
  // No floor is given, since the manifest met one when its receipt was issued; now is passed as 0.
  const catalog::VerifyExpectation expected{std::nullopt, receipt.game, receipt.channel, 0};
  auto mode = parse_flavor(target.flavor);
  if (!mode) return trust_refuse(std::move(mode.error()));
  auto manifest =
      catalog::verify_signed_game_manifest(bytes, sidecar, anchor->public_key_hex, expected, anchor->key_id, *mode);
  if (!manifest) return trust_refuse(std::move(manifest.error()));
  if (auto ok = check_flavor_and_platform(*manifest, target); !ok) return trust_refuse(std::move(ok.error()));
  return std::move(*manifest);
}

TrustResult<VerifiedManifest> trust_reverify_cached_manifest(const PersistedTrustStore& store, std::string_view bytes,
                                                             std::string_view sidecar, const InstallReceipt& receipt,
                                                             const ManifestTarget& target) {
  auto manifest = trust_reverify_with_receipt(store, bytes, sidecar, receipt, target);
  if (!manifest) return trust_refuse(std::move(manifest.error()));
  // The receipt is copied because the caller keeps it, and the result is tagged as verified from a
  // cached receipt.
  return verified_manifest_new(std::move(*manifest), std::string(bytes), receipt, Verification::cached_receipt);
}

TrustResult<catalog::RuntimeDescriptor> manifest_runtime_for_platform(const catalog::GameManifest& manifest,
                                                                      catalog::OsName os, catalog::ArchName arch) {
  // The first bundle matching both os and arch wins; no match is a WrongTarget refusal.
  for (const auto& bundle : manifest.platforms) {
    if (bundle.os == os && bundle.arch == arch) return bundle.runtime;
  }
  return trust_refuse(TrustError::WrongTarget{});
}

}  // namespace launcher_core::trust
