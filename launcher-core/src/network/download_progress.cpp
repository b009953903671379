/*
 * Folds one artifact's byte count into the shared total and reports that total, all under the
 * shared mutex.
 */
#include "network/download_progress.hpp"

#include <limits>

namespace launcher_core::network {

void aggregate_download_progress(DownloadProgressAggregator& aggregator, std::uint64_t done,
                                 std::uint64_t /*artifact_total*/) {
  DownloadProgressTotal& shared = *aggregator.shared;
  std::lock_guard lock(shared.mutex);
  // A smaller count still becomes the new baseline: reports of 100, then 40, then 70 add only 30
  // at the last step.
  const std::uint64_t previous = aggregator.last_seen.exchange(done);
  if (done >= previous) {
    const std::uint64_t gained = done - previous;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - shared.shared_done;
    shared.shared_done += gained < room ? gained : room;
  }
  if (shared.report) shared.report(shared.shared_done, shared.total);
}

}  // namespace launcher_core::network
