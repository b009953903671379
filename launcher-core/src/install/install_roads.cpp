/*
 * Turns an install request into an InstallPlan: a verified manifest, the parsed version selector,
 * an artifact source and, for dev fixtures only, an authorization to file after the install.
 * plan_install takes the fixture road when the request carries a manifest fixture, and the
 * production road otherwise. The fixture road verifies a local manifest against a trust store
 * built from the fixture's own key. The production road picks a cached release and verifies it
 * again against the persisted trust store. settle_installed_plan runs once the install has
 * succeeded and files the dev authorization.
 */
#include "install/install_roads.hpp"

#include <fmt/format.h>

#include <utility>

#include "install/install_admission.hpp"
#include "install/manifest_cache.hpp"
#include "install/release_fetcher.hpp"
#include "install/version_selector.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/overlay_artifact_source.hpp"
#include "stored_files/named_file_read.hpp"
#include "trust/dev_keys.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/trust_store_file.hpp"

namespace launcher_core::install {
namespace {

std::unexpected<CoreError> refused(std::string message) {
  return std::unexpected(install_invalid_argument(std::move(message)));
}

std::unexpected<CoreError> no_such_manifest(const protocol::InstallUpdateRequest& request) {
  // The NotFound subject reads "<game>/<channel>@<version>", e.g. "g/stable@7", with the version
  // spelled as the request gave it.
  return std::unexpected(CoreError(
      CoreError::NotFound{"manifest", fmt::format("{}/{}@{}", request.game, request.channel, request.version)}));
}

trust::ManifestTarget target_of(const protocol::InstallUpdateRequest& request) {
  // Both roads verify against this target: the request's game and channel, "public" as the third
  // field, and the other two fields empty.
  return trust::ManifestTarget{std::nullopt, request.game, request.channel, "public", std::nullopt};
}

// The release's guarded download (release_fetcher.hpp) as the plan's
// source.
InstallResult<std::unique_ptr<network::ArtifactSource>> fetcher_for(const RoadOwner& owner,
                                                                    const trust::VerifiedManifest& verified) {
  // Built from the verified manifest; a failure to build it is passed up unchanged.
  auto fetcher = release_artifact_fetcher(verified.manifest, owner.http);
  if (!fetcher) return std::unexpected(std::move(fetcher.error()));
  return std::make_unique<network::GuardedFetcher>(std::move(*fetcher));
}

InstallResult<trust::TrustAnchor> fixture_anchor(const protocol::DevManifestFixture& fixture) {
  auto anchor = trust::fixture_trust_anchor(fixture.key_id, fixture.public_key_hex);
  if (!anchor) return refused(std::move(anchor.error()));
  return std::move(*anchor);
}

// A local signed manifest, verified in full against its own anchor, its
// artifacts from the overlay directory or over HTTP.
InstallResult<InstallPlan> fixture_road(const RoadOwner& owner, const protocol::InstallUpdateRequest& request) {
  // Checked before any file is read, so production mode never reads the fixture paths.
  if (owner.mode != InstallMode::dev) return refused("fixture manifest input is dev-only; refused in production mode");
  const protocol::DevManifestFixture& fixture = *request.manifest_fixture;
  auto read = read_fixture_files(owner.store.fs(), fixture);
  if (!read) return std::unexpected(std::move(read.error()));
  auto anchor = fixture_anchor(fixture);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  // A fresh store holding only the fixture's anchor: the manifest is trusted by its own key, not
  // by the persisted store.
  trust::PersistedTrustStore trust_store = trust::trust_store_new(*anchor);
  auto verified =
      trust::trust_verify_fresh_manifest(trust_store, read->manifest, read->sidecar, target_of(request), owner.now);
  if (!verified) {
    return refused(fmt::format("fixture manifest rejected ({})", trust::trust_error_reason_code(verified.error())));
  }
  // Checked on top of the verification target, so a signed manifest for another game or channel is
  // refused.
  if (verified->manifest.game != request.game || verified->manifest.channel != request.channel) {
    return refused("fixture manifest binds a different game/channel");
  }
  auto selector = parse_version_selector(request.version);
  if (!selector) return std::unexpected(std::move(selector.error()));
  // A mismatch is NotFound rather than a refusal: the manifest is valid but is not the requested
  // release.
  if (!version_selector_matches(*selector, verified->digest, verified->manifest.release_sequence)) {
    return no_such_manifest(request);
  }
  std::unique_ptr<network::ArtifactSource> source;
  // An overlay directory serves artifacts from local files; without one they are fetched as in
  // production.
  if (fixture.artifact_overlay_dir) {
    source = std::make_unique<network::OverlayArtifactSource>(owner.store.files(), *fixture.artifact_overlay_dir);
  } else {
    auto fetcher = fetcher_for(owner, *verified);
    if (!fetcher) return std::unexpected(std::move(fetcher.error()));
    source = std::move(*fetcher);
  }
  // Kept in the plan so that settle_installed_plan files the sidecar and anchor only after the
  // install has succeeded.
  DevAuthorization authorization{verified->digest, std::move(read->sidecar), std::move(*anchor)};
  return InstallPlan{std::move(*verified), std::move(*selector), std::move(source), std::move(authorization)};
}

// The data root whose trust store verifies a cached manifest again: the
// owner's, else the parent of the install root.
std::optional<std::string> trust_root_of(const RoadOwner& owner) {
  if (owner.data_root) return owner.data_root;
  // For example, root "/data/installs" gives "/data", "/installs" gives "/", and a root with no
  // slash gives none, which reverify_cached refuses.
  const std::string& installs = owner.store.root();
  const auto slash = installs.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : installs.substr(0, slash);
}

// A cached manifest is verified again against the persisted trust store
// before anything is downloaded: its earlier verification alone is never
// trusted.
InstallResult<InstallPlan> reverify_cached(const RoadOwner& owner, const protocol::InstallUpdateRequest& request,
                                           RequestedVersion selector, const CachedManifest& cached) {
  // Without the sidecar the signature cannot be checked again, so the entry is refused rather than
  // trusted on its receipt alone.
  if (!cached.sidecar) return refused("cached manifest lacks its detached sidecar; cannot production re-verify");
  const std::optional<std::string> data_dir = trust_root_of(owner);
  if (!data_dir) return refused("cached manifest failed production re-verification (no owner data dir)");
  auto loaded = trust::trust_store_load(owner.store.files(), *data_dir);
  if (!loaded) {
    return refused(fmt::format("cached manifest failed production re-verification ({})",
                               trust::trust_error_reason_code(loaded.error())));
  }
  // Verifies the stored bytes, sidecar and receipt; the manifest is not downloaded again.
  auto verified = trust::trust_reverify_cached_manifest(loaded->store, cached.bytes, *cached.sidecar, cached.receipt,
                                                        target_of(request));
  if (!verified) {
    return refused(fmt::format("cached manifest failed production re-verification ({})",
                               trust::trust_error_reason_code(verified.error())));
  }
  auto fetcher = fetcher_for(owner, *verified);
  if (!fetcher) return std::unexpected(std::move(fetcher.error()));
  return InstallPlan{std::move(*verified), std::move(selector), std::move(*fetcher), std::nullopt};
}

// The newest cached release that the selector admits.
InstallResult<InstallPlan> production_road(const RoadOwner& owner, const protocol::InstallUpdateRequest& request) {
  auto selector = parse_version_selector(request.version);
  if (!selector) return std::unexpected(std::move(selector.error()));
  auto entries = manifest_cache_scan(owner.store, request.game, request.channel);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const std::pair<std::string, std::uint64_t>* picked = nullptr;
  for (const auto& entry : *entries) {
    // Latest scans every entry for the highest sequence; any other selector takes the first
    // matching entry and stops.
    if (std::holds_alternative<LatestVersion>(*selector)) {
      // Among equal sequences the last listed wins.
      if (picked == nullptr || entry.second >= picked->second) picked = &entry;
    } else if (version_selector_matches(*selector, entry.first, entry.second)) {
      picked = &entry;
      break;
    }
  }
  if (picked == nullptr) return no_such_manifest(request);
  // Only the verified cache area is read; an entry the scan listed but this read cannot find is
  // NotFound.
  auto cached = manifest_cache_read(owner.store, request.game, request.channel, picked->first, CacheArea::verified);
  if (!cached) return std::unexpected(std::move(cached.error()));
  if (!*cached) return no_such_manifest(request);
  return reverify_cached(owner, request, std::move(*selector), **cached);
}

}  // namespace

InstallResult<FixtureFiles> read_fixture_files(const stored_files::InstallFs& files,
                                               const protocol::DevManifestFixture& fixture) {
  auto manifest = stored_files::read_named_file(files, fixture.manifest_path, "fixture manifest");
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto sidecar = stored_files::read_named_file(files, fixture.sig_path, "fixture sidecar");
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  return FixtureFiles{std::move(*manifest), std::move(*sidecar)};
}

InstallResult<InstallPlan> plan_install(const RoadOwner& owner, const protocol::InstallUpdateRequest& request) {
  // A fixture takes this road in any mode; fixture_road itself refuses it outside dev mode.
  if (request.manifest_fixture) return fixture_road(owner, request);
  return production_road(owner, request);
}

InstallResult<void> settle_installed_plan(const InstallStore& store, const protocol::InstallUpdateRequest& request,
                                          const InstallPlan& plan) {
  // Production plans carry no authorization, so they settle at once.
  if (!plan.dev_authorization) return {};
  const DevAuthorization& authorization = *plan.dev_authorization;
  // Runs after the install, so a failure here is a refusal whose message says the install itself
  // succeeded.
  if (auto filed = manifest_cache_store_dev(store, request.game, request.channel, authorization.digest,
                                            authorization.sidecar, authorization.anchor);
      !filed) {
    return refused(
        fmt::format("fixture install succeeded but dev launch authorization failed: {}", filed.error().display()));
  }
  return {};
}

}  // namespace launcher_core::install
