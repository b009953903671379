/*
 * Keeps per-channel caches of manifests in two areas, "manifests" for verified and "manifests-dev"
 * for dev, each entry named by the manifest's SHA-256 hex digest with ".json", ".receipt.json",
 * ".sig" and, for dev authorizations, ".devkey" files. Writers open or create the area under the
 * record directory and write each file through commit_record_file. Readers open the channel
 * directory and go through read_entry, which reads the manifest and its receipt, requires the
 * manifest bytes to hash to both the receipt's digest and the requested digest, and parses the
 * manifest. A missing directory or file answers nullopt, while any other failure is an error.
 * Lookup across both areas and the scan of the verified area build on manifest_cache_read.
 */
#include "install/manifest_cache.hpp"

#include <fmt/format.h>

#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_walk.hpp"
#include "command_table/install_commands.hpp"
#include "crypto/sha256.hpp"

namespace launcher_core::install {
namespace {

// The dev area maps to "manifests-dev"; every other area maps to "manifests".
constexpr std::string_view area_dir(CacheArea area) { return area == CacheArea::dev ? "manifests-dev" : "manifests"; }

// The texts of one reader: the verified reader's, or the dev reader's
// with "dev" in them.
struct ReadTexts {
  // receipt_corrupt and parse hold a "{}" filled with the error text; being string_views, they are
  // formatted through fmt::runtime.
  std::string_view refused, manifest_failed, receipt_failed, receipt_corrupt, binding, parse;
};
constexpr ReadTexts kVerifiedTexts{"cached manifest refused",
                                   "cached manifest read failed",
                                   "cached receipt read failed",
                                   "cached install receipt is corrupt: {}",
                                   "cached manifest fails its receipt digest binding",
                                   "cached manifest does not parse: {}"};
constexpr ReadTexts kDevTexts{"cached dev manifest refused",
                              "cached dev manifest read failed",
                              "cached dev receipt read failed",
                              "cached dev install receipt is corrupt: {}",
                              "cached dev manifest fails its receipt digest binding",
                              "cached dev manifest does not parse: {}"};

// The entry of `digest` in the area: the open area directory is kept for
// the sidecar read.
struct Entry {
  // Kept open so the sidecar is read through the same directory handle as the manifest and
  // receipt.
  cap_dir::CapDir channel_dir;
  CachedManifest cached;
};

InstallResult<std::optional<Entry>> read_entry(const InstallStore& store, std::string_view game,
                                               std::string_view channel, std::string_view digest, CacheArea area,
                                               const ReadTexts& texts) {
  // A malformed digest is answered as absent, before it is used in any path.
  if (!is_manifest_digest(digest)) return std::nullopt;
  auto dir = open_channel_dir(store, game, channel);
  if (!dir) {
    // A channel directory that does not exist means nothing is cached, not a failure.
    if (dir.error().not_found()) return std::nullopt;
    return std::unexpected(io_context_error(texts.refused, dir.error()));
  }
  // Paths are relative to the channel directory: "<area dir>/<digest>" plus a suffix.
  const std::string base = fmt::format("{}/{}", area_dir(area), digest);
  auto bytes = store.fs().install_fs_read_under(*dir, base + ".json", kCachedManifestLimit);
  if (!bytes) {
    if (bytes.error().not_found()) return std::nullopt;
    return std::unexpected(io_context_error(texts.manifest_failed, bytes.error()));
  }
  auto receipt_bytes = store.fs().install_fs_read_under(*dir, base + ".receipt.json", kCachedReceiptLimit);
  if (!receipt_bytes) {
    // A manifest without its receipt counts as absent.
    if (receipt_bytes.error().not_found()) return std::nullopt;
    return std::unexpected(io_context_error(texts.receipt_failed, receipt_bytes.error()));
  }
  auto receipt = trust::deserialize_install_receipt(*receipt_bytes);
  if (!receipt) {
    return protocol::io_failure(fmt::format(fmt::runtime(texts.receipt_corrupt), receipt.error().display()));
  }
  // Both bindings are needed: the bytes must hash to the receipt's digest, and that digest must be
  // the requested one, so files stored under another digest's name are rejected.
  if (crypto::sha256_hex(*bytes) != receipt->manifest_digest || receipt->manifest_digest != digest) {
    return protocol::io_failure(std::string(texts.binding));
  }
  auto manifest = catalog::parse_game_manifest_json(*bytes);
  if (!manifest) return protocol::io_failure(fmt::format(fmt::runtime(texts.parse), manifest.error().display()));
  // The sidecar is left empty here; manifest_cache_read fills it.
  return Entry{std::move(*dir), CachedManifest{std::move(*bytes), std::move(*receipt), std::move(*manifest), {}}};
}

InstallResult<cap_dir::CapDir> open_area_for_writing(const InstallStore& store, std::string_view game,
                                                     std::string_view channel, CacheArea area) {
  auto dir = open_record_dir(store, game, channel);
  if (!dir) return std::unexpected(io_context_error("record dir open failed", dir.error()));
  // Creates the area directory when it does not exist yet.
  auto cache = cap_dir::cap_open_or_create_dir(*dir, area_dir(area));
  if (!cache) return std::unexpected(io_context_error("record dir open failed", cache.error()));
  return std::move(*cache);
}

}  // namespace

InstallResult<std::string> manifest_cache_store(const InstallStore& store, std::string_view game,
                                                std::string_view channel, std::string_view bytes,
                                                std::string_view sidecar, const trust::InstallReceipt& receipt) {
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(ids.error());
  // Uses the same bound the reader applies, so an entry stored here can be read back.
  if (bytes.size() > kCachedManifestLimit) {
    return protocol::io_failure("verified manifest exceeds the manifest size bound");
  }
  // An empty sidecar is refused like an oversize one.
  if (sidecar.empty() || sidecar.size() > kCachedSidecarLimit) {
    return protocol::io_failure("verified manifest sidecar is missing or oversize");
  }
  // The digest is computed from the bytes and names every file of the entry.
  std::string digest = crypto::sha256_hex(bytes);
  if (digest != receipt.manifest_digest) {
    return protocol::io_failure("verified manifest bytes do not match the install receipt digest");
  }
  // The receipt and the parsed manifest must each name this game and channel, and their release
  // sequences must agree.
  if (receipt.game != game || receipt.channel != channel) {
    return protocol::io_failure("install receipt binds a different game/channel");
  }
  auto manifest = catalog::parse_game_manifest_json(bytes);
  if (!manifest) {
    return protocol::io_failure(fmt::format("verified manifest does not parse: {}", manifest.error().display()));
  }
  if (manifest->game != game || manifest->channel != channel) {
    return protocol::io_failure("verified manifest binds a different game/channel");
  }
  if (receipt.release_sequence != manifest->release_sequence) {
    return protocol::io_failure("install receipt binds a different release sequence");
  }
  auto cache = open_area_for_writing(store, game, channel, CacheArea::verified);
  if (!cache) return std::unexpected(cache.error());
  const std::string receipt_json = trust::serialize_install_receipt(receipt);
  const std::pair<std::string, std::string_view> files[] = {
      {digest + ".json", bytes}, {digest + ".receipt.json", receipt_json}, {digest + ".sig", sidecar}};
  for (const auto& [name, content] : files) {
    // Files already holding identical bytes are not rewritten, so storing the same entry twice
    // writes nothing.
    if (file_holds_bytes(*cache, name, content)) continue;
    if (auto written = commit_record_file(store.fs(), *cache, name, content); !written) {
      return std::unexpected(written.error());
    }
  }
  // The entry's digest is returned to the caller.
  return digest;
}

InstallResult<void> manifest_cache_store_installed(const InstallStore& store, CacheArea area, std::string_view game,
                                                   std::string_view channel, std::string_view digest,
                                                   std::string_view bytes, const trust::InstallReceipt& receipt) {
  // Writes the manifest, then its receipt, under the given digest in either area, with no checks
  // of its own and no skip for identical files.
  auto cache = open_area_for_writing(store, game, channel, area);
  if (!cache) return std::unexpected(cache.error());
  const std::string name(digest);
  if (auto written = commit_record_file(store.fs(), *cache, name + ".json", bytes); !written) return written;
  return commit_record_file(store.fs(), *cache, name + ".receipt.json", trust::serialize_install_receipt(receipt));
}

InstallResult<void> manifest_cache_store_dev(const InstallStore& store, std::string_view game, std::string_view channel,
                                             std::string_view digest, std::string_view sidecar,
                                             const trust::TrustAnchor& anchor) {
  if (auto ids = check_install_ids(game, channel); !ids) return ids;
  // A malformed digest is an InvalidArgument of the install-update command, unlike the io failures
  // of the other checks.
  if (!is_manifest_digest(digest)) {
    return std::unexpected<CoreError>(CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name),
                                                                 "dev authorization digest is not a manifest digest"});
  }
  if (sidecar.empty() || sidecar.size() > kCachedSidecarLimit) {
    return protocol::io_failure("dev authorization sidecar is missing or oversize");
  }
  const std::string anchor_json = trust::serialize_trust_anchor(anchor);
  auto cache = open_area_for_writing(store, game, channel, CacheArea::dev);
  if (!cache) return std::unexpected(cache.error());
  const std::string name(digest);
  // The sidecar is written first, then the serialized trust anchor as ".devkey".
  if (auto written = commit_record_file(store.fs(), *cache, name + ".sig", sidecar); !written) return written;
  return commit_record_file(store.fs(), *cache, name + ".devkey", anchor_json);
}

InstallResult<std::optional<CachedManifest>> manifest_cache_read(const InstallStore& store, std::string_view game,
                                                                 std::string_view channel, std::string_view digest,
                                                                 CacheArea area) {
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(ids.error());
  // The verified texts are used even when a dev area is read through this function.
  auto entry = read_entry(store, game, channel, digest, area, kVerifiedTexts);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  const std::string sidecar_name = fmt::format("{}/{}.sig", area_dir(area), digest);
  auto sidecar = store.fs().install_fs_read_under((*entry)->channel_dir, sidecar_name, kCachedSidecarLimit);
  // A missing sidecar leaves it empty and the entry is still returned; other read errors fail.
  if (sidecar) {
    (*entry)->cached.sidecar = std::move(*sidecar);
  } else if (!sidecar.error().not_found()) {
    return std::unexpected(io_context_error("cached sidecar read failed", sidecar.error()));
  }
  return std::move((*entry)->cached);
}

InstallResult<std::optional<catalog::GameManifest>> manifest_cache_read_dev(const InstallStore& store,
                                                                            std::string_view game,
                                                                            std::string_view channel,
                                                                            std::string_view digest) {
  // Ids are not checked here and the sidecar is not read; only the parsed manifest is returned.
  auto entry = read_entry(store, game, channel, digest, CacheArea::dev, kDevTexts);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  return std::move((*entry)->cached.manifest);
}

InstallResult<std::optional<catalog::GameManifest>> manifest_cache_find(const InstallStore& store,
                                                                        std::string_view game, std::string_view channel,
                                                                        std::string_view digest) {
  // Verified first; a verified-cache error stops the lookup without trying the dev cache.
  auto verified = manifest_cache_read(store, game, channel, digest, CacheArea::verified);
  if (!verified) return std::unexpected(verified.error());
  if (*verified) return std::move((*verified)->manifest);
  return manifest_cache_read_dev(store, game, channel, digest);
}

InstallResult<std::vector<std::pair<std::string, std::uint64_t>>> manifest_cache_scan(const InstallStore& store,
                                                                                      std::string_view game,
                                                                                      std::string_view channel) {
  using List = std::vector<std::pair<std::string, std::uint64_t>>;
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(ids.error());
  auto dir = open_channel_dir(store, game, channel);
  if (!dir) {
    // No channel directory or no verified area means an empty list.
    if (dir.error().not_found()) return List{};
    return std::unexpected(io_context_error("manifest cache scan failed", dir.error()));
  }
  auto cache = cap_dir::cap_open_child_dir(*dir, area_dir(CacheArea::verified));
  if (!cache) {
    if (cache.error().not_found()) return List{};
    return std::unexpected(io_context_error("manifest cache scan failed", cache.error()));
  }
  auto names = cap_dir::cap_list_names(*cache);
  if (!names) return std::unexpected(io_context_error("manifest cache scan failed", names.error()));
  List found;
  for (const auto& name : *names) {
    // 69 is 64 hex digits plus ".json", so receipt and sidecar files of the same entry are
    // skipped.
    if (name.size() != 69 || !name.ends_with(".json") || !is_manifest_digest(std::string_view(name).substr(0, 64))) {
      continue;
    }
    const std::string digest = name.substr(0, 64);
    // Each candidate is fully re-read and checked; an entry that fails its checks fails the whole
    // scan, while one missing its receipt is skipped.
    auto entry = manifest_cache_read(store, game, channel, digest, CacheArea::verified);
    if (!entry) return std::unexpected(entry.error());
    // Pairs come back in the order cap_list_names returned the names.
    if (*entry) found.emplace_back(digest, (*entry)->manifest.release_sequence);
  }
  return found;
}

}  // namespace launcher_core::install
