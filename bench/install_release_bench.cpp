// One release installed as `install_update` installs it: downloaded four
// files at a time through the guarded client (routed from the release host
// to the loopback server), hashed while it streams, synced, placed as a
// generation, proven again and activated.
//   install_release_bench <port> <manifest> <install root>
//   install_release_bench overlay:<folder> <manifest> <install root>
// prints "files=<n> bytes=<n> seconds=<s>"; install_release_bench.py runs it
// beside a script of curl, openssl and cp. The second form reads the
// artifacts from a folder that mirrors their URLs' paths, as `install_update
// --artifact-dir` does (install_overlay_bench.py).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "crypto/sha256.hpp"
#include "install/install_update_operation.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/network_policy.hpp"
#include "network/overlay_artifact_source.hpp"

namespace lc = launcher_core;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: install_release_bench <port> <manifest> <install root>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto manifest = lc::catalog::parse_game_manifest_json(text.str());
  if (!manifest) {
    std::fprintf(stderr, "the manifest does not parse\n");
    return 1;
  }
  // The benchmark times the install, not the trust checks before it.
  const std::string digest = lc::crypto::sha256_hex(text.str());
  lc::trust::InstallReceipt receipt{1, manifest->game, manifest->channel, manifest->release_sequence, digest, "bench",
                                    1};
  const auto verified =
      lc::trust::verified_manifest_new(*manifest, text.str(), receipt, lc::trust::Verification::fixture);

  const auto store = lc::install::install_store_open(argv[3], platform::posix_file_system(), platform::system_clock());
  const auto options = lc::install::install_options_new("bench", lc::install::LatestVersion{}, 0);
  const auto report = [&](const auto& installed, std::chrono::duration<double> elapsed) {
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().display().c_str());
      return 1;
    }
    std::uint64_t bytes = 0;
    for (const auto& bundle : manifest->platforms) {
      for (const auto& artifact : bundle.artifacts) bytes += artifact.size;
    }
    std::printf("files=%llu bytes=%llu seconds=%.3f\n", static_cast<unsigned long long>(installed->verified_files),
                static_cast<unsigned long long>(bytes), elapsed.count());
    return 0;
  };

  if (const std::string_view from = argv[1]; from.starts_with("overlay:")) {
    const lc::network::OverlayArtifactSource overlay(platform::posix_file_system(),
                                                     std::string(from.substr(std::string_view("overlay:").size())));
    const auto start = std::chrono::steady_clock::now();
    auto installed = lc::install::install_update_operation(store, verified, overlay, options);
    return report(installed, std::chrono::steady_clock::now() - start);
  }

  // The release's short host (install_release_bench.py), routed here.
  const std::string host = "r.t";
  lc::network::HttpClientSettings settings;
  settings.connect_to.push_back({host, 80, "127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1]))});
  settings.proxy = "";
  auto client = lc::network::guarded_http_client_new(lc::network::network_policy_for_url("http://" + host), settings);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().display().c_str());
    return 1;
  }
  const lc::network::GuardedFetcher fetcher(*client);
  const auto start = std::chrono::steady_clock::now();
  auto installed = lc::install::install_update_operation(store, verified, fetcher, options);
  return report(installed, std::chrono::steady_clock::now() - start);
}
