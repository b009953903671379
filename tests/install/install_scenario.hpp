#pragma once
// A release and an install root for the install operation's tests: the
// manifest of a list of files (with patches where asked), its verified
// form, and an artifact source that serves the files from memory, counts
// what is asked of it and can fail or run a hook at a chosen URL.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "crypto/sha256.hpp"
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "network/chunk_sink.hpp"
#include "support/installed_channel.hpp"
#include "trust/verified_manifest.hpp"

namespace install_test {

namespace lc = launcher_core;

inline const std::string kUrlBase = "https://releases.tamselgames.com/live";

inline std::string url_of(const std::string& name) { return kUrlBase + "/" + name; }

// The verified manifest of `files` at `sequence` on tamsel/live.
inline lc::trust::VerifiedManifest release(std::uint64_t sequence, const std::vector<tamctl_test::FixtureFile>& files,
                                           const tamctl_test::ManifestShape& shape = {}) {
  const std::string text = tamctl_test::fixture_manifest("tamsel", "live", sequence, files, shape);
  auto manifest = lc::catalog::parse_game_manifest_json(text);
  if (!manifest) throw std::runtime_error("fixture manifest does not parse");
  lc::trust::InstallReceipt receipt{1, "tamsel", "live", sequence, lc::crypto::sha256_hex(text), "k1", 1};
  return lc::trust::verified_manifest_new(std::move(*manifest), text, std::move(receipt),
                                          lc::trust::Verification::fixture);
}

// Serves URL -> bytes in chunks of `chunk`; an unknown URL is `Io`.
class MemorySource final : public lc::network::ArtifactSource {
 public:
  void serve(const std::string& url, std::string bytes) { bodies_[url] = std::move(bytes); }
  void serve_files(const std::vector<tamctl_test::FixtureFile>& files) {
    for (const auto& file : files) serve(url_of(file.name), file.bytes);
  }
  // `hook(url)` runs before the body of each request is sent; an error it
  // returns is the request's.
  std::function<std::expected<void, lc::protocol::CoreError>(const std::string& url)> hook;

  [[nodiscard]] std::size_t requests(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(url);
    return it == counts_.end() ? 0 : it->second;
  }
  [[nodiscard]] std::size_t total_requests() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [url, count] : counts_) total += count;
    return total;
  }

  std::expected<void, lc::protocol::CoreError> stream_to_sink(std::string_view url_view,
                                                              const lc::network::ChunkSink& sink) const override {
    const std::string url(url_view);
    {
      std::lock_guard lock(mutex_);
      ++counts_[url];
    }
    if (hook) {
      if (auto allowed = hook(url); !allowed) return allowed;
    }
    auto it = bodies_.find(url);
    if (it == bodies_.end()) return std::unexpected(lc::protocol::CoreError(lc::protocol::CoreError::Io{"no " + url}));
    const std::string& body = it->second;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      if (auto sunk = sink(std::string_view(body).substr(at, kChunk)); !sunk) return sunk;
    }
    return {};
  }

 private:
  static constexpr std::size_t kChunk = 4096;
  std::map<std::string, std::string> bodies_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::size_t> counts_;
};

// What the observers of one run saw.
struct Observed {
  std::mutex mutex;
  std::vector<lc::install::InstallOutcome> commits;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::vector<std::pair<int, std::uint64_t>> overall;
};

inline lc::install::InstallOptions observed_options(const std::string& operation_id, Observed& seen,
                                                    std::uint64_t now = 1'000) {
  auto options = lc::install::install_options_new(operation_id, lc::install::LatestVersion{}, now);
  options.hooks.on_commit = [&seen](const lc::install::InstallOutcome& outcome) {
    std::lock_guard lock(seen.mutex);
    seen.commits.push_back(outcome);
  };
  options.hooks.on_progress = [&seen](std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(seen.mutex);
    seen.progress.emplace_back(done, total);
  };
  options.hooks.on_overall_bytes = [&seen](lc::install::OverallBytesMode mode, std::uint64_t bytes) {
    std::lock_guard lock(seen.mutex);
    seen.overall.emplace_back(static_cast<int>(mode), bytes);
  };
  options.pacing.report_interval = std::chrono::milliseconds{0};
  return options;
}

}  // namespace install_test
