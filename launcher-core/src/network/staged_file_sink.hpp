#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/platform_bundle.hpp"
#include "network/chunk_sink.hpp"
#include "network/overlapped_sha256.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"

// Staging one release artifact into a file: the bytes are counted, capped
// at the declared size, hashed and written as they arrive, so no artifact
// is ever held whole in memory and a staged file never holds more than its
// declared size. Size and digest are checked when the stream ends.
namespace launcher_core::network {

using protocol::CoreError;

// Bytes done and bytes in total of one artifact.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// How often progress is reported.
struct ProgressPacing {
  std::chrono::milliseconds report_interval{250};
};

// The sink of one staged artifact.
struct StagedFileSink {
  // `overlap_hashing`: hash on a thread of its own (a source that waits on
  // a peer), else as each chunk is written.
  StagedFileSink(std::string operation_id, const std::atomic<bool>& cancel, const catalog::Artifact& artifact,
                 platform::WritableFile& file, const ProgressCallback* progress, const platform::Clock& clock,
                 ProgressPacing pacing, bool overlap_hashing = true);

  std::string operation_id;
  // Set by another thread to cancel; once set it stays set.
  const std::atomic<bool>* cancel;
  const catalog::Artifact* artifact;
  // "size={}/sha256={}" of the artifact's declaration.
  std::string expected;
  platform::WritableFile* file;
  std::uint64_t bytes_written = 0;
  // Hashed on a thread of its own, overlapping a network transfer.
  OverlappedSha256 digest;
  // Written bytes whose writeback to storage was started, so the final
  // flush of a large file does not begin from nothing.
  std::uint64_t writeback_started = 0;
  const ProgressCallback* progress;
  const platform::Clock* clock;  // paces the progress reports
  ProgressPacing pacing;
  // Half a second before the start, so the first chunk is reported at once.
  std::chrono::steady_clock::time_point last_report_at;
  std::optional<std::uint64_t> last_reported;
};

// One chunk: `Cancelled` when the flag is set (nothing written); a chunk
// that would take the file past the declared size is refused before it is
// written ("size>{} (stream exceeded declared size)"); else written
// (`Io` "staged file write failed: {}"), hashed, and progress reported at
// most once per interval.
[[nodiscard]] std::expected<void, CoreError> staged_file_sink_write(StagedFileSink& sink, std::string_view chunk);

// `VerificationMismatch` {operation id, artifact name, expected, found}.
[[nodiscard]] CoreError staged_mismatch_error(std::string_view operation_id, std::string_view artifact,
                                              std::string_view expected, std::string_view found);

// Streams the artifact's URL from `source` into the open staged `file`,
// then checks the byte count ("size={} of {} declared bytes (short
// stream)") and the digest ("size={}/sha256={}"), reports the final count
// once more if it was not the last one reported, and flushes the file to
// stable storage (`Io` "staged file sync failed: {}"). On failure the caller
// removes the file. Progress is paced by `clock`.
[[nodiscard]] std::expected<void, CoreError> staged_stream_to_file(
    const ArtifactSource& source, const catalog::Artifact& artifact, platform::WritableFile& file,
    std::string_view operation_id, const std::atomic<bool>& cancel, const ProgressCallback* progress,
    const platform::Clock& clock, ProgressPacing pacing = {});

}  // namespace launcher_core::network
