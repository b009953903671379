/*
 * Proves a cached manifest again from disk at launch time and narrows it to this host's bundle.
 * launch_manifest_reverify reads the entry from the dev or the verified cache area and requires
 * its detached sidecar. It then checks bytes, sidecar and receipt against either the persisted
 * trust store or a one-anchor store built from the dev key file. for_this_host picks the bundle
 * for the host's OS and architecture. Refusals are InvalidArgument errors tagged with the Launch
 * command name.
 */
#include "launch/launch_manifest.hpp"

#include <fmt/format.h>

#include "catalog/platform_words.hpp"
#include "command_table/games_commands.hpp"
#include "install/manifest_cache.hpp"
#include "platform/host.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/trust_error.hpp"
#include "trust/trust_store_file.hpp"

namespace launcher_core::launch {

std::optional<LaunchManifest> launch_manifest_for_platform(const catalog::GameManifest& manifest, std::string_view game,
                                                           std::string_view channel, std::string_view digest,
                                                           std::string_view os, std::string_view arch) {
  // Platforms are compared in their word forms and the first matching bundle wins, so later
  // bundles for the same pair are never read. max_instances comes from the manifest and the rest
  // from the bundle.
  for (const catalog::PlatformBundle& bundle : manifest.platforms) {
    if (catalog::os_word(bundle.os) != os || catalog::arch_word(bundle.arch) != arch) continue;
    return LaunchManifest{std::string(game), std::string(channel), std::string(digest), bundle.artifacts,
                          bundle.runtime,    bundle.main_class,    bundle.jvm_args,     manifest.max_instances};
  }
  return std::nullopt;
}

namespace {

using protocol::CoreError;

// The anchor file is a handful of bytes; the bound only stops a planted
// file from flooding the owner.
constexpr std::size_t kDevKeyReadLimit = 64 * 1024;

CoreError launch_refusal(std::string message) {
  return CoreError::InvalidArgument{std::string(command_table::Launch::name), std::move(message)};
}

// The reason code is appended in parentheses, as "<text> (<code>)".
CoreError refusal_with_code(std::string_view text, const trust::TrustError& error) {
  return launch_refusal(fmt::format("{} ({})", text, trust::trust_error_reason_code(error)));
}

trust::ManifestTarget target_of(std::string_view game, std::string_view channel) {
  trust::ManifestTarget target;
  target.game = std::string(game);
  target.channel = std::string(channel);
  // The flavor is fixed to "public" on both the production and the dev path.
  target.flavor = "public";
  return target;
}

std::expected<LaunchManifest, CoreError> for_this_host(const catalog::GameManifest& manifest, std::string_view game,
                                                       std::string_view channel, std::string_view digest,
                                                       std::string_view refusal) {
  auto launch =
      launch_manifest_for_platform(manifest, game, channel, digest, platform::host_os(), platform::host_arch());
  // A manifest with no bundle for this host is refused as "<refusal> (wrong-target)".
  if (!launch) return std::unexpected(launch_refusal(fmt::format("{} (wrong-target)", refusal)));
  return std::move(*launch);
}

std::expected<trust::TrustAnchor, CoreError> dev_anchor(const ReverifyInputs& in, std::string_view game,
                                                        std::string_view channel, std::string_view digest) {
  auto channel_dir = install::install_channel_dir_bound(in.installs, game, channel);
  if (!channel_dir) return std::unexpected(channel_dir.error());
  auto dir = in.files.open_directory(*channel_dir + "/manifests-dev");
  // A directory that cannot be opened and a "<digest>.devkey" that cannot be read give the same
  // refusal.
  auto bytes = dir ? (*dir)->read_file(fmt::format("{}.devkey", digest), kDevKeyReadLimit)
                   : platform::IoResult<platform::FileContent>(std::unexpected(dir.error()));
  if (!bytes) {
    return std::unexpected(
        launch_refusal("dev cached manifest lacks its authorizing anchor; cannot re-verify fixture authorization"));
  }
  auto anchor = trust::deserialize_trust_anchor(bytes->bytes);
  if (!anchor) {
    return std::unexpected(launch_refusal("dev authorizing anchor is corrupt; cannot re-verify fixture authorization"));
  }
  // The stored anchor is rebuilt through trust_anchor_new rather than used as parsed, so the
  // file's key must still pass its checks. A rejection carries the trust reason code.
  auto usable = trust::trust_anchor_new(anchor->key_id, anchor->public_key_hex, anchor->version);
  if (!usable) return std::unexpected(refusal_with_code("dev authorizing anchor is unusable", usable.error()));
  return std::move(*usable);
}

}  // namespace

std::expected<LaunchManifest, CoreError> launch_manifest_reverify(const ReverifyInputs& in, std::string_view game,
                                                                  std::string_view channel, std::string_view digest) {
  auto cached = install::manifest_cache_read(in.installs, game, channel, digest,
                                             in.dev_mode ? install::CacheArea::dev : install::CacheArea::verified);
  // A cache read error passes through unchanged. An empty result, meaning no entry for this
  // digest, becomes an Io error rather than a refusal.
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) {
    return std::unexpected(
        CoreError::Io{fmt::format("launch manifest unavailable for {}/{}@{}", game, channel, digest)});
  }
  const install::CachedManifest& entry = **cached;
  // Both paths need the sidecar, so its absence is refused before any trust material is loaded.
  if (!entry.sidecar) {
    return std::unexpected(launch_refusal(
        in.dev_mode ? "dev cached manifest lacks its detached sidecar; cannot re-verify fixture authorization"
                    : "cached manifest lacks its detached sidecar; cannot production re-verify"));
  }
  if (!in.dev_mode) {
    constexpr std::string_view kRefusal = "cached manifest failed production re-verification";
    // The trust store is loaded from data_root on every call.
    auto store = trust::trust_store_load(in.files, in.data_root);
    if (!store) return std::unexpected(refusal_with_code(kRefusal, store.error()));
    auto manifest = trust::trust_reverify_with_receipt(store->store, entry.bytes, *entry.sidecar, entry.receipt,
                                                       target_of(game, channel));
    if (!manifest) return std::unexpected(refusal_with_code(kRefusal, manifest.error()));
    return for_this_host(*manifest, game, channel, digest, kRefusal);
  }
  auto anchor = dev_anchor(in, game, channel, digest);
  if (!anchor) return std::unexpected(anchor.error());
  // The dev store holds only the anchor read beside the dev cache, so only that key can authorize
  // the dev manifest.
  auto manifest = trust::trust_reverify_with_receipt(trust::trust_store_new(std::move(*anchor)), entry.bytes,
                                                     *entry.sidecar, entry.receipt, target_of(game, channel));
  if (!manifest) {
    return std::unexpected(refusal_with_code("dev cached manifest failed fixture re-verification", manifest.error()));
  }
  return for_this_host(*manifest, game, channel, digest,
                       "dev cached manifest names no launch bundle for this platform");
}

}  // namespace launcher_core::launch
