/*
 * Fetches a list of artifacts into a staging directory on several worker threads and stops them
 * all once any one fails. download_artifacts builds one Phase that every worker shares. It holds
 * the first error, an abandoned flag, and an optional progress total sized to the sum of the
 * artifact sizes. Each worker runs download_one, which checks the flag and the cancel hook, then
 * stages its artifact through an AbandonableSource. That wrapper checks the same flag before every
 * chunk. When parallel_for returns, the first recorded failure is the result.
 */
#include "install/download_workers.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "install/artifact_staging.hpp"
#include "network/download_progress.hpp"
#include "platform/parallel_for.hpp"

namespace launcher_core::install {
namespace {

// A source whose transfers stop at their next chunk once a sibling worker
// failed: the phase has already lost, and its staging is about to go.
class AbandonableSource final : public network::ArtifactSource {
 public:
  // Only pointers are kept, so the inner source and the flag must outlive this object; in
  // download_artifacts both live in the frame that runs parallel_for.
  AbandonableSource(const network::ArtifactSource& inner, const std::atomic<bool>& abandoned, std::string operation_id)
      : inner_(&inner), abandoned_(&abandoned), operation_id_(std::move(operation_id)) {}

  [[nodiscard]] std::expected<void, CoreError> stream_to_sink(std::string_view url,
                                                              const network::ChunkSink& sink) const override {
    // Each chunk is checked against the flag before it reaches the real sink, so a transfer
    // already under way stops at its next chunk instead of writing further into staging.
    const network::ChunkSink guarded = [&](std::string_view chunk) -> std::expected<void, CoreError> {
      if (abandoned_->load(std::memory_order_relaxed)) return std::unexpected(stopped());
      return sink(chunk);
    };
    // Checked once more before the transfer begins, so an artifact picked up just after a loss is
    // not fetched at all.
    if (abandoned_->load(std::memory_order_relaxed)) return std::unexpected(stopped());
    return inner_->stream_to_sink(url, guarded);
  }
  [[nodiscard]] bool waits_on_peer() const override { return inner_->waits_on_peer(); }

 private:
  // A stopped transfer reports Cancelled, but Phase::fail keeps only the first error, so the
  // sibling's real failure is what download_artifacts returns.
  [[nodiscard]] CoreError stopped() const { return CoreError::Cancelled{operation_id_}; }

  const network::ArtifactSource* inner_;
  const std::atomic<bool>* abandoned_;
  std::string operation_id_;
};

// Clamps at the uint64 maximum instead of wrapping: with total at max minus 10 and a size of 50,
// room is 10, so total becomes exactly max and stays there. The sum is the whole-phase figure
// given to the progress total.
std::uint64_t saturating_sum(std::span<const catalog::Artifact* const> artifacts) {
  std::uint64_t total = 0;
  for (const catalog::Artifact* artifact : artifacts) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
    total += std::min(artifact->size, room);
  }
  return total;
}

struct Phase {
  std::mutex failure_mutex;
  std::optional<CoreError> failure;  // the first, behind failure_mutex
  // Read without the mutex by every worker and every chunk; it is set only by fail.
  std::atomic<bool> abandoned{false};
  std::shared_ptr<network::DownloadProgressTotal> progress;  // none without an observer

  // Keeps the first error and drops later ones, such as the Cancelled errors that siblings raise
  // after being abandoned; the flag is raised even when an error was already kept.
  void fail(CoreError error) {
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = std::move(error);
    abandoned.store(true);
  }
};

// Stages one artifact, unless the phase has already lost or the operation
// was cancelled.
void download_one(Phase& phase, const network::ArtifactSource& source, const cap_dir::CapDir& staging,
                  const stored_files::InstallFs& fs, const catalog::Artifact& artifact, const InstallOptions& options,
                  StagedIdentities* identities) {
  // A worker reaching a new artifact after a loss returns quietly, adding no second error.
  if (phase.abandoned.load()) return;
  // Cancellation is recorded as a failure so that abandoned is set and the other workers stop too.
  if (options.cancelled()) {
    phase.fail(CoreError::Cancelled{options.operation_id});
    return;
  }
  // Each artifact gets its own aggregator over the shared total; report captures it by reference,
  // which holds because both outlive the stage_artifact_file call.
  std::optional<network::DownloadProgressAggregator> aggregator;
  network::ProgressCallback report;
  if (phase.progress) {
    aggregator.emplace(phase.progress);
    report = [&aggregator](std::uint64_t done, std::uint64_t total) {
      network::aggregate_download_progress(*aggregator, done, total);
    };
  }
  // With no observer the report pointer is null, so staging does no progress work.
  auto staged = stage_artifact_file(source, staging, fs, artifact, options.operation_id, *options.hooks.cancel,
                                    phase.progress ? &report : nullptr, options.pacing, identities);
  if (!staged) phase.fail(std::move(staged.error()));
}

}  // namespace

InstallResult<void> download_artifacts(const network::ArtifactSource& source, const cap_dir::CapDir& staging,
                                       const stored_files::InstallFs& fs,
                                       std::span<const catalog::Artifact* const> downloads,
                                       const InstallOptions& options, StagedIdentities* staged, std::size_t workers) {
  // An empty list succeeds without creating a progress total, so the observer is never called.
  if (downloads.empty()) return {};
  Phase phase;
  if (options.hooks.on_progress) {
    phase.progress =
        std::make_shared<network::DownloadProgressTotal>(options.hooks.on_progress, saturating_sum(downloads));
  }
  // One wrapper is shared by every worker, all reading the same phase flag.
  const AbandonableSource guarded(source, phase.abandoned, options.operation_id);
  // The transfers block in their own reads, so each worker is a thread.
  platform::parallel_for(downloads.size(), workers, [&](std::size_t i) {
    download_one(phase, guarded, staging, fs, *downloads[i], options, staged);
  });
  // Read without the lock because no worker is running once parallel_for has returned.
  if (phase.failure) return std::unexpected(std::move(*phase.failure));
  return {};
}

}  // namespace launcher_core::install
