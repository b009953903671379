/*
 * Builds a release's artifact downloader from the manifest alone: a network policy over its
 * download URLs, then a guarded client, then a fetcher with fixed stall limits.
 */
#include "install/release_fetcher.hpp"

#include <chrono>

#include "install/install_admission.hpp"
#include "network/network_policy.hpp"

namespace launcher_core::install {

InstallResult<network::GuardedFetcher> release_artifact_fetcher(const catalog::GameManifest& manifest,
                                                                const network::HttpClientSettings& http) {
  auto policy = network::network_policy_from_urls(manifest_download_urls(manifest));
  auto client = network::guarded_http_client_new(std::move(policy), http);
  // A client construction error is returned as it is, and no fetcher is made.
  if (!client) return std::unexpected(std::move(client.error()));
  return network::GuardedFetcher(std::move(*client), std::chrono::seconds{30}, std::chrono::seconds{60});
}

}  // namespace launcher_core::install
