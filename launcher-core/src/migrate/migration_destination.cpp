/*
 * Supplies a migration's destination-side checks: it finds and re-verifies the newest cached
 * manifest of a channel, picks the host platform's bundle, and tests whether an installed
 * generation still matches a manifest byte for byte. Each function reads the install store on its
 * own and shares no state with the others. Cache and activation-record errors pass up unchanged.
 * Trust failures and absent bundles become migration refusals. A generation that cannot be found,
 * opened or walked is reported as not intact rather than as an error.
 */
#include "migrate/migration_destination.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cap_dir/cap_walk.hpp"
#include "install/activation_store.hpp"
#include "install/generation_checks.hpp"
#include "install/install_admission.hpp"
#include "install/manifest_cache.hpp"
#include "migrate/migration_refusal.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/trust_store_file.hpp"

namespace launcher_core::migrate {
namespace {

// Both trust failures, loading the store and checking the manifest, reach the report in this one
// form, naming only the reason code.
protocol::CoreError reverify_refused(const trust::TrustError& error) {
  return migration_refusal(
      fmt::format("cached manifest failed production re-verification ({})", trust::trust_error_reason_code(error)));
}

}  // namespace

std::expected<std::optional<trust::VerifiedManifest>, protocol::CoreError> cached_manifest_reverify_for_migration(
    const install::InstallStore& store, const std::string& data_root, std::string_view game, std::string_view channel) {
  auto entries = install::manifest_cache_scan(store, game, channel);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Each scan entry pairs the key the cache is read by with its release sequence. Using `>=` lets
  // the later entry win a tie: for sequences 3, 5, 5 the second 5 is chosen.
  const std::pair<std::string, std::uint64_t>* newest = nullptr;
  for (const auto& entry : *entries) {
    if (newest == nullptr || entry.second >= newest->second) newest = &entry;
  }
  // An empty scan is success with no manifest, not a refusal.
  if (newest == nullptr) return std::nullopt;
  auto cached = install::manifest_cache_read(store, game, channel, newest->first, install::CacheArea::verified);
  if (!cached) return std::unexpected(std::move(cached.error()));
  // The scanned key may have no entry in the verified area; that also counts as nothing cached.
  if (!*cached) return std::nullopt;
  if (!(*cached)->sidecar) {
    return std::unexpected(migration_refusal("cached manifest lacks its detached sidecar; cannot re-verify"));
  }
  // The trust store is loaded afresh from the data root on every call, so re-verification uses its
  // current contents.
  auto loaded = trust::trust_store_load(store.files(), data_root);
  if (!loaded) return std::unexpected(reverify_refused(loaded.error()));
  // Re-verification is bound to this call's game and channel and to "public"; the first and last
  // fields stay empty.
  const trust::ManifestTarget target{std::nullopt, std::string(game), std::string(channel), "public", std::nullopt};
  auto verified = trust::trust_reverify_cached_manifest(loaded->store, (*cached)->bytes, *(*cached)->sidecar,
                                                        (*cached)->receipt, target);
  if (!verified) return std::unexpected(reverify_refused(verified.error()));
  return std::optional<trust::VerifiedManifest>(std::move(*verified));
}

std::expected<catalog::PlatformBundle, protocol::CoreError> migration_platform_bundle(
    const catalog::GameManifest& manifest) {
  auto bundle = install::host_platform_bundle(manifest);
  if (!bundle) return std::unexpected(migration_refusal("manifest has no bundle for the current platform"));
  return std::move(*bundle);
}

std::expected<bool, protocol::CoreError> destination_generation_intact(const install::InstallStore& store,
                                                                       std::string_view game, std::string_view channel,
                                                                       std::string_view digest,
                                                                       std::uint64_t generation,
                                                                       const install::StagedIdentities* staged) {
  auto manifest = install::manifest_cache_find(store, game, channel, digest);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // A digest in neither cache is a plain "not intact", so the caller sees false rather than an
  // error.
  if (!*manifest) return false;
  auto bundle = install::host_platform_bundle(**manifest);
  // An empty artifact list fails here, so a bundle with nothing to check can never pass vacuously.
  if (!bundle || bundle->artifacts.empty()) return false;
  auto dir = install::install_resolve_generation_dir(store, game, channel, digest, generation);
  // Failures to resolve or walk the directory are answered false; only cache reads produce errors.
  if (!dir) return false;
  auto tree = cap_dir::cap_walk_tree(*dir);
  if (!tree) return false;
  return !install::first_artifact_mismatch(*dir, *tree, bundle->artifacts, staged);
}

std::expected<bool, protocol::CoreError> release_installed_intact(const install::InstallStore& store,
                                                                  std::string_view game, std::string_view channel,
                                                                  std::string_view digest,
                                                                  std::span<const catalog::Artifact> artifacts) {
  auto record = install::install_read_activation_locked(store, game, channel);
  if (!record) return std::unexpected(std::move(record.error()));
  const std::optional<install::GenerationRef>& active = record->active;
  // The byte check runs only when an active generation exists and carries `digest`; otherwise the
  // answer is false without touching files.
  return active && active->digest == digest &&
         install::installed_generation_intact(store, game, channel, artifacts, *active);
}

std::vector<std::string> fetched_artifact_names(std::span<const catalog::Artifact> artifacts,
                                                std::span<const std::string> fetched_urls) {
  std::vector<std::string> names;
  // Names keep artifact order until the sort. For artifacts b(url1), a(url2), c(url3) with fetched
  // {url2, url1}, this yields "a", "b".
  for (const catalog::Artifact& artifact : artifacts) {
    if (std::find(fetched_urls.begin(), fetched_urls.end(), artifact.url) != fetched_urls.end()) {
      names.push_back(artifact.name);
    }
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

}  // namespace launcher_core::migrate
