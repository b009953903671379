#pragma once
#include "catalog/game_manifest.hpp"
#include "install/install_store.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/http_client_settings.hpp"

// How a release's artifacts are downloaded: through a guarded client whose
// policy admits exactly the origins the manifest's download URLs name (its
// artifacts and their diffs, in every bundle), with the artifact stalls of
// 30 s for the headers and 60 s for each body chunk.
namespace launcher_core::install {

// The client's construction error when it cannot be built.
[[nodiscard]] InstallResult<network::GuardedFetcher> release_artifact_fetcher(const catalog::GameManifest& manifest,
                                                                              const network::HttpClientSettings& http);

}  // namespace launcher_core::install
