#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "network/staged_file_sink.hpp"

// One running total for the parallel downloads of one operation: each
// artifact reports its own byte count, the total only ever grows, and the
// reports of parallel downloads reach the operation's callback one at a time.
namespace launcher_core::network {

// Shared by every artifact of the operation.
struct DownloadProgressTotal {
  DownloadProgressTotal(ProgressCallback report, std::uint64_t total) : report(std::move(report)), total(total) {}

  std::mutex mutex;
  std::uint64_t shared_done = 0;  // behind `mutex`
  const ProgressCallback report;
  const std::uint64_t total;
};

// One per artifact.
struct DownloadProgressAggregator {
  explicit DownloadProgressAggregator(std::shared_ptr<DownloadProgressTotal> shared) : shared(std::move(shared)) {}

  std::shared_ptr<DownloadProgressTotal> shared;
  std::atomic<std::uint64_t> last_seen{0};
};

// Adds what this artifact gained since its last report (a repeated or
// smaller count adds nothing; the total saturates) and reports (total done,
// operation total) under the shared lock. `artifact_total` is ignored.
void aggregate_download_progress(DownloadProgressAggregator& aggregator, std::uint64_t done,
                                 std::uint64_t artifact_total);

}  // namespace launcher_core::network
