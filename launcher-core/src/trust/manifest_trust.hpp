#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "catalog/runtime_descriptor.hpp"
#include "trust/install_receipt.hpp"
#include "trust/trust_store.hpp"
#include "trust/trust_targets.hpp"
#include "trust/verified_manifest.hpp"

// Game manifests verified against a trust store: in full, which raises the
// channel's floor and records the news authority in the store value and
// issues an install receipt; or again from a cached manifest and its
// receipt, which only reads the store. Nothing here touches the file: the
// caller decides whether to persist the store it passed.
namespace launcher_core::trust {

struct ManifestAndReceipt {
  catalog::GameManifest manifest;
  InstallReceipt receipt;
};

// The stored floor of the channel, 0 when there is none.
[[nodiscard]] std::uint64_t trust_manifest_floor(const PersistedTrustStore& store, std::string_view game,
                                                 std::string_view channel);

// In this order: the sidecar against the anchor, the floor (the stored one
// raised to the target's minimum), the target's flavor word, the signed
// manifest verifier, the manifest's flavor and platform against the target
// (`WrongTarget`), then the news authority. Only after all of them pass is
// the store changed: the news authority recorded and the floor raised to
// the manifest's sequence (never lowered). `now` is Unix seconds.
[[nodiscard]] TrustResult<ManifestAndReceipt> trust_verify_manifest(PersistedTrustStore& store, std::string_view bytes,
                                                                    std::string_view sidecar,
                                                                    const ManifestTarget& target, std::uint64_t now);

// `trust_verify_manifest`, as the install pipeline takes it (flagged as
// verified in full from supplied input).
[[nodiscard]] TrustResult<VerifiedManifest> trust_verify_fresh_manifest(PersistedTrustStore& store,
                                                                        std::string_view bytes,
                                                                        std::string_view sidecar,
                                                                        const ManifestTarget& target,
                                                                        std::uint64_t now);

// A cached manifest against the receipt that bound it: the receipt's schema
// and identity, the digest of the bytes (before any signature check), the
// anchor it names (the current one, else a retired one with the same key
// id and version), then the verifier without floor and at time 0 (a cached
// manifest is neither stale nor expired), and the flavor and platform. The
// store is only read.
[[nodiscard]] TrustResult<catalog::GameManifest> trust_reverify_with_receipt(const PersistedTrustStore& store,
                                                                             std::string_view bytes,
                                                                             std::string_view sidecar,
                                                                             const InstallReceipt& receipt,
                                                                             const ManifestTarget& target);

[[nodiscard]] TrustResult<VerifiedManifest> trust_reverify_cached_manifest(const PersistedTrustStore& store,
                                                                           std::string_view bytes,
                                                                           std::string_view sidecar,
                                                                           const InstallReceipt& receipt,
                                                                           const ManifestTarget& target);

// The first retired anchor with the receipt's key id and anchor version, or
// null.
[[nodiscard]] const TrustAnchor* find_retired_anchor(const std::vector<TrustAnchor>& retired,
                                                     const InstallReceipt& receipt);

// A copy of the runtime of the first bundle for the platform; `WrongTarget`
// when there is none.
[[nodiscard]] TrustResult<catalog::RuntimeDescriptor> manifest_runtime_for_platform(
    const catalog::GameManifest& manifest, catalog::OsName os, catalog::ArchName arch);

}  // namespace launcher_core::trust
