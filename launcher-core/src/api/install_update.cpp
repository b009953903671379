#include <fmt/format.h>

#include <optional>

#include "api/handlers.hpp"
#include "api/install_worker.hpp"
#include "install/install_admission.hpp"
#include "install/manifest_cache.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/network_policy.hpp"
#include "network/overlay_artifact_source.hpp"
#include "trust/dev_keys.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/trust_store_file.hpp"

namespace launcher_core::api {
namespace {

constexpr std::string_view kCommand = InstallUpdate::name;

std::unexpected<CoreError> refused(std::string message) {
  return std::unexpected(CoreError(CoreError::InvalidArgument{std::string(kCommand), std::move(message)}));
}

std::unexpected<CoreError> no_such_manifest(const protocol::InstallUpdateRequest& request) {
  return std::unexpected(CoreError(
      CoreError::NotFound{"manifest", fmt::format("{}/{}@{}", request.game, request.channel, request.version)}));
}

trust::ManifestTarget target_of(const protocol::InstallUpdateRequest& request) {
  return trust::ManifestTarget{std::nullopt, request.game, request.channel, "public", std::nullopt};
}

// The guarded fetcher of a verified manifest: its policy admits exactly
// the origins its download URLs name.
std::expected<network::GuardedFetcher, CoreError> fetcher_for(const CommandContext& context,
                                                              const trust::VerifiedManifest& verified) {
  auto policy = network::network_policy_from_urls(install::manifest_download_urls(verified.manifest));
  auto client = network::guarded_http_client_new(std::move(policy), context.services().http);
  if (!client) return std::unexpected(std::move(client.error()));
  return network::GuardedFetcher(std::move(*client), std::chrono::seconds{30}, std::chrono::seconds{60});
}

HandlerResult<protocol::InstallUpdateResponse> run_worker_with(
    CommandContext& context, const install::InstallStore& store, const protocol::InstallUpdateRequest& request,
    const VersionSelector& selector, trust::VerifiedManifest verified, const network::ArtifactSource& source) {
  return install_update_worker(context, InstallRun{store, std::move(verified), &source, &request, selector, {}});
}

HandlerResult<trust::TrustAnchor> fixture_anchor(const protocol::DevManifestFixture& fixture) {
  auto anchor = trust::fixture_trust_anchor(fixture.key_id, fixture.public_key_hex);
  if (!anchor) return refused(std::move(anchor.error()));
  return std::move(*anchor);
}

// A local signed manifest, verified in full against its own anchor, then
// installed from the overlay directory or over HTTP; a successful install
// files the dev launch authorization of the manifest.
HandlerResult<protocol::InstallUpdateResponse> fixture_road(CommandContext& context, const install::InstallStore& store,
                                                            const protocol::InstallUpdateRequest& request,
                                                            std::uint64_t now) {
  if (!context.is_dev()) return refused("fixture manifest input is dev-only; refused in production mode");
  const protocol::DevManifestFixture& fixture = *request.manifest_fixture;
  const stored_files::InstallFs& files = store.fs();
  auto bytes = files.install_fs_read_file(fixture.manifest_path);
  if (!bytes) return protocol::io_failure(fmt::format("fixture manifest read failed: {}", bytes.error().reason()));
  auto sidecar = files.install_fs_read_file(fixture.sig_path);
  if (!sidecar) return protocol::io_failure(fmt::format("fixture sidecar read failed: {}", sidecar.error().reason()));
  auto anchor = fixture_anchor(fixture);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  trust::PersistedTrustStore trust_store = trust::trust_store_new(*anchor);
  auto verified = trust::trust_verify_fresh_manifest(trust_store, *bytes, *sidecar, target_of(request), now);
  if (!verified) {
    return refused(fmt::format("fixture manifest rejected ({})", trust::trust_error_reason_code(verified.error())));
  }
  if (verified->manifest.game != request.game || verified->manifest.channel != request.channel) {
    return refused("fixture manifest binds a different game/channel");
  }
  auto selector = parse_version_selector(request.version);
  if (!selector) return std::unexpected(std::move(selector.error()));
  if (!version_selector_matches(*selector, verified->digest, verified->manifest.release_sequence)) {
    return no_such_manifest(request);
  }
  const std::string digest = verified->digest;
  HandlerResult<protocol::InstallUpdateResponse> answer;
  if (fixture.artifact_overlay_dir) {
    const network::OverlayArtifactSource overlay(context.services().files, *fixture.artifact_overlay_dir);
    answer = run_worker_with(context, store, request, *selector, std::move(*verified), overlay);
  } else {
    auto fetcher = fetcher_for(context, *verified);
    if (!fetcher) return std::unexpected(std::move(fetcher.error()));
    answer = run_worker_with(context, store, request, *selector, std::move(*verified), *fetcher);
  }
  if (!answer) return answer;
  if (auto authorized =
          install::manifest_cache_store_dev(store, request.game, request.channel, digest, *sidecar, *anchor);
      !authorized) {
    return refused(
        fmt::format("fixture install succeeded but dev launch authorization failed: {}", authorized.error().display()));
  }
  return answer;
}

// A cached manifest is verified again against the persisted trust store
// before anything is downloaded: its earlier verification alone is never
// trusted.
HandlerResult<protocol::InstallUpdateResponse> reverify_cached_and_install(
    CommandContext& context, const install::InstallStore& store, const protocol::InstallUpdateRequest& request,
    const VersionSelector& selector, const install::CachedManifest& cached) {
  if (!cached.sidecar) return refused("cached manifest lacks its detached sidecar; cannot production re-verify");
  std::optional<std::string> data_dir = context.root();
  if (!data_dir) {
    if (const auto& installs = context.installs_dir()) {
      const auto slash = installs->find_last_of('/');
      if (slash != std::string::npos) data_dir = slash == 0 ? std::string("/") : installs->substr(0, slash);
    }
  }
  if (!data_dir) return refused("cached manifest failed production re-verification (no owner data dir)");
  auto loaded = trust::trust_store_load(context.services().files, *data_dir);
  if (!loaded) {
    return refused(fmt::format("cached manifest failed production re-verification ({})",
                               trust::trust_error_reason_code(loaded.error())));
  }
  auto verified = trust::trust_reverify_cached_manifest(loaded->store, cached.bytes, *cached.sidecar, cached.receipt,
                                                        target_of(request));
  if (!verified) {
    return refused(fmt::format("cached manifest failed production re-verification ({})",
                               trust::trust_error_reason_code(verified.error())));
  }
  auto fetcher = fetcher_for(context, *verified);
  if (!fetcher) return std::unexpected(std::move(fetcher.error()));
  return run_worker_with(context, store, request, selector, std::move(*verified), *fetcher);
}

// The newest cached release that the selector admits.
HandlerResult<protocol::InstallUpdateResponse> production_road(CommandContext& context,
                                                               const install::InstallStore& store,
                                                               const protocol::InstallUpdateRequest& request) {
  auto selector = parse_version_selector(request.version);
  if (!selector) return std::unexpected(std::move(selector.error()));
  auto entries = install::manifest_cache_scan(store, request.game, request.channel);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const std::pair<std::string, std::uint64_t>* picked = nullptr;
  for (const auto& entry : *entries) {
    if (std::holds_alternative<install::LatestVersion>(*selector)) {
      // Among equal sequences the last listed wins.
      if (picked == nullptr || entry.second >= picked->second) picked = &entry;
    } else if (version_selector_matches(*selector, entry.first, entry.second)) {
      picked = &entry;
      break;
    }
  }
  if (picked == nullptr) return no_such_manifest(request);
  auto cached =
      install::manifest_cache_read(store, request.game, request.channel, picked->first, install::CacheArea::verified);
  if (!cached) return std::unexpected(std::move(cached.error()));
  if (!*cached) return no_such_manifest(request);
  return reverify_cached_and_install(context, store, request, *selector, **cached);
}

HandlerResult<protocol::InstallUpdateResponse> install_update_answer(CommandContext& context,
                                                                     const protocol::InstallUpdateRequest& request) {
  auto store = install_store_for(context);
  if (!store) return protocol::io_failure("install root not configured");
  const std::uint64_t now = owner::unix_now_secs(context.services().clock);
  if (request.manifest_fixture) return fixture_road(context, *store, request, now);
  return production_road(context, *store, request);
}

}  // namespace

// Runs on the blocking pool and waits there for the install's own worker
// thread. A failure before any worker attached drops the entry that
// admission made for the operation id, so a later cancel answers "no such
// operation".
HandlerResult<protocol::InstallUpdateResponse> handle_install_update(CommandContext& context,
                                                                     protocol::InstallUpdateRequest request) {
  auto answer = install_update_answer(context, request);
  if (!answer && request.operation_id) {
    context.operations().with_locked([&](OperationMap& operations) {
      auto it = operations.find(*request.operation_id);
      if (it != operations.end() && !it->second.attached) operations.erase(it);
    });
  }
  return answer;
}

}  // namespace launcher_core::api
