#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "install/install_store.hpp"
#include "trust/install_receipt.hpp"
#include "trust/trust_anchor.hpp"

// The manifests this install root has accepted, per game channel, under
// their content digest: `manifests/` for manifests verified against the
// trust store, `manifests-dev/` for fixture-verified ones.
//   {digest}.json          the manifest bytes exactly as verified
//   {digest}.receipt.json  the install receipt binding them (compact JSON)
//   {digest}.sig           the detached signature sidecar
//   {digest}.devkey        (dev area) the anchor that authorised a fixture
// The cache verifies no signature: writers and readers check that bytes,
// receipt and digest belong together. No operation here takes a lock.
namespace launcher_core::install {

// Bounds of what the cache stores, and so of what it reads back: a
// manifest is admitted only up to 262,144 bytes, a sidecar 1 to 4,096
// bytes, and a receipt is seven short fields (64 KiB is far above it).
inline constexpr std::size_t kCachedManifestLimit = 262'144;
inline constexpr std::size_t kCachedSidecarLimit = 4'096;
inline constexpr std::size_t kCachedReceiptLimit = std::size_t{64} << 10;

struct CachedManifest {
  std::string bytes;
  trust::InstallReceipt receipt;
  catalog::GameManifest manifest;  // `bytes` parsed
  std::optional<std::string> sidecar;
};

// Which area a read or store uses.
enum class CacheArea : std::uint8_t { verified, dev };

// The update checker's store of a manifest it has just verified; the
// digest of the bytes. Checks, in order: ids; size ("verified manifest
// exceeds the manifest size bound"); sidecar ("verified manifest sidecar is
// missing or oversize"); the receipt's digest ("verified manifest bytes do
// not match the install receipt digest") and game/channel ("install receipt
// binds a different game/channel"); the parse ("verified manifest does not
// parse: {}"); the manifest's game/channel ("verified manifest binds a
// different game/channel"); the release sequence ("install receipt binds a
// different release sequence"). A file already holding the bytes is left
// alone.
[[nodiscard]] InstallResult<std::string> manifest_cache_store(const InstallStore& store, std::string_view game,
                                                              std::string_view channel, std::string_view bytes,
                                                              std::string_view sidecar,
                                                              const trust::InstallReceipt& receipt);

// The install commit's record of the manifest it placed: bytes and receipt
// written unconditionally in `manifests-dev/` for a fixture-verified
// manifest, else `manifests/`. Checks nothing; writes no sidecar.
[[nodiscard]] InstallResult<void> manifest_cache_store_installed(const InstallStore& store, CacheArea area,
                                                                 std::string_view game, std::string_view channel,
                                                                 std::string_view digest, std::string_view bytes,
                                                                 const trust::InstallReceipt& receipt);

// Records a dev launch authorisation in `manifests-dev/`: the fixture
// sidecar as {digest}.sig and the anchor that authorised it as
// {digest}.devkey, both written unconditionally. Checks: ids; `digest` a
// digest (`InvalidArgument` {"install_update", "dev authorization digest is
// not a manifest digest"}); the sidecar 1 to 4,096 bytes ("dev
// authorization sidecar is missing or oversize").
[[nodiscard]] InstallResult<void> manifest_cache_store_dev(const InstallStore& store, std::string_view game,
                                                           std::string_view channel, std::string_view digest,
                                                           std::string_view sidecar, const trust::TrustAnchor& anchor);

// The cached entry of `digest` in the area; none when the channel, the
// manifest or its receipt is missing, or `digest` is not a digest.
[[nodiscard]] InstallResult<std::optional<CachedManifest>> manifest_cache_read(const InstallStore& store,
                                                                               std::string_view game,
                                                                               std::string_view channel,
                                                                               std::string_view digest, CacheArea area);

// The dev area's manifest alone, without its sidecar; messages name the
// "dev" area ("cached dev manifest read failed: {}" ...). No id check.
[[nodiscard]] InstallResult<std::optional<catalog::GameManifest>> manifest_cache_read_dev(const InstallStore& store,
                                                                                          std::string_view game,
                                                                                          std::string_view channel,
                                                                                          std::string_view digest);

// The manifest of `digest` from the verified area, else the dev area;
// none when neither holds it. An error of either read is returned.
[[nodiscard]] InstallResult<std::optional<catalog::GameManifest>> manifest_cache_find(const InstallStore& store,
                                                                                      std::string_view game,
                                                                                      std::string_view channel,
                                                                                      std::string_view digest);

// Every readable entry of `manifests/` with its release sequence, in
// listing order. One corrupt entry fails the whole scan.
[[nodiscard]] InstallResult<std::vector<std::pair<std::string, std::uint64_t>>> manifest_cache_scan(
    const InstallStore& store, std::string_view game, std::string_view channel);

}  // namespace launcher_core::install
