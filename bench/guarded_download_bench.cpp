// One artifact staged through the guarded download, as an install stages
// it: fetched under the release host's name (routed to the loopback
// server), hashed while it streams, flushed to disk and moved to its name.
//   guarded_download_bench <port> <target> <size> <sha256> <staging dir>
// prints "bytes=<n> seconds=<s>"; guarded_download_bench.py runs it beside
// curl.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cap_dir/cap_bind.hpp"
#include "catalog/deployment.hpp"
#include "install/artifact_staging.hpp"
#include "network/guarded_fetcher.hpp"

namespace net = launcher_core::network;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: guarded_download_bench <port> <target> <size> <sha256> <staging dir>\n");
    return 2;
  }
  const std::string host(launcher_core::catalog::deployment::kPrimaryClientHost);
  net::HttpClientSettings settings;
  settings.connect_to.push_back({host, 80, "127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1]))});
  settings.proxy = "";
  auto client = net::guarded_http_client_new(net::network_policy_for_url("http://" + host), settings);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().display().c_str());
    return 1;
  }
  const net::GuardedFetcher fetcher(*client);

  launcher_core::catalog::Artifact artifact;
  artifact.name = "live/artifact.bin";
  artifact.url = "http://" + host + argv[2];
  artifact.size = std::strtoull(argv[3], nullptr, 10);
  artifact.sha256 = argv[4];
  auto staging = launcher_core::cap_dir::cap_bind_path(platform::posix_file_system(), argv[5]);
  if (!staging) {
    std::fprintf(stderr, "%s\n", staging.error().message().c_str());
    return 1;
  }
  auto fs = launcher_core::stored_files::real_install_fs(platform::posix_file_system(), platform::system_clock());
  std::atomic<bool> cancel{false};

  const auto start = std::chrono::steady_clock::now();
  auto staged = launcher_core::install::stage_artifact_file(fetcher, *staging, *fs, artifact, "bench", cancel, nullptr);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!staged) {
    std::fprintf(stderr, "%s\n", staged.error().display().c_str());
    return 1;
  }
  std::printf("bytes=%llu seconds=%.6f\n", static_cast<unsigned long long>(artifact.size), elapsed.count());
  return 0;
}
