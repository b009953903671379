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

// Staging one artifact into a file: the bytes are counted, capped at the
// declared size, hashed and written as they arrive, so no artifact is ever
// held whole in memory and a staged file never holds more than its
// declared size. Size and digest are checked when the stream ends. Every
// road that stages a download (an install's artifacts and patches, a
// runtime's archive, a launcher payload) streams it through here, each in
// its own words.
namespace launcher_core::network {

using protocol::CoreError;

// Bytes done and bytes in total of one artifact.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// How often progress is reported.
struct ProgressPacing {
  std::chrono::milliseconds report_interval{250};
};

// What can go wrong with a staged file.
enum class StagedFault : std::uint8_t {
  larger,        // a chunk would take the file past its declared size (`written` came before it)
  shorter,       // the stream ended after `written` bytes, short of the declared size
  other_digest,  // every declared byte came, and they hash to `digest`
  write_failed,  // writing a chunk failed (`error`)
  sync_failed,   // the flush at the end failed (`error`)
};

// The facts of one fault, for its road to word.
struct StagedFaultFacts {
  const catalog::Artifact& artifact;
  std::string_view operation_id;
  std::string_view path;  // the staged file's
  std::uint64_t written = 0;
  std::string_view digest;                   // other_digest: the bytes' own, 64 lowercase hexadecimal digits
  const platform::IoError* error = nullptr;  // write_failed, sync_failed
};

// How a road words the faults of its staged files.
using StagedFileWording = CoreError (*)(StagedFault fault, const StagedFaultFacts& facts);

// The install's words, every road's but the self-update's:
// `VerificationMismatch` {operation id, artifact name, "size={}/sha256={}"
// of the declaration, found} with found "size>{declared} (stream exceeded
// declared size)", "size={written} of {declared} declared bytes (short
// stream)", "size={written}/sha256={digest}"; `Io` "staged file write
// failed: {}", "staged file sync failed: {}".
[[nodiscard]] CoreError install_staged_wording(StagedFault fault, const StagedFaultFacts& facts);

// Who streams a staged file, and what it is told on the way.
struct StagedStream {
  std::string_view operation_id;
  // Set by another thread to cancel; once set it stays set. None: the
  // stream is never cancelled.
  const std::atomic<bool>* cancel = nullptr;
  const ProgressCallback* progress = nullptr;
  const platform::Clock* clock = nullptr;  // paces the progress reports; needed with `progress`
  ProgressPacing pacing = {};
  StagedFileWording wording = install_staged_wording;
};

// The sink of one staged artifact.
struct StagedFileSink {
  // `overlap_hashing`: hash on a thread of its own (a source that waits on
  // a peer), else as each chunk is written.
  StagedFileSink(const StagedStream& how, const catalog::Artifact& artifact, platform::WritableFile& file,
                 bool overlap_hashing = true);

  std::string operation_id;
  const std::atomic<bool>* cancel;  // none: never cancelled
  const catalog::Artifact* artifact;
  platform::WritableFile* file;
  StagedFileWording wording;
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
// written (`StagedFault::larger`); else written (`write_failed`), hashed,
// and progress reported at most once per interval.
[[nodiscard]] std::expected<void, CoreError> staged_file_sink_write(StagedFileSink& sink, std::string_view chunk);

// `VerificationMismatch` {operation id, artifact name, expected, found}.
[[nodiscard]] CoreError staged_mismatch_error(std::string_view operation_id, std::string_view artifact,
                                              std::string_view expected, std::string_view found);

// Streams the artifact's URL from `source` into the open staged `file`,
// then checks the byte count (`shorter`) and the digest (`other_digest`,
// compared in constant time), reports the final count once more if it was
// not the last one reported, and flushes the file to stable storage
// (`sync_failed`), each fault in the road's words. On failure the caller
// removes the file.
[[nodiscard]] std::expected<void, CoreError> staged_stream_to_file(const ArtifactSource& source,
                                                                   const catalog::Artifact& artifact,
                                                                   platform::WritableFile& file,
                                                                   const StagedStream& how);

// The same in the install's words, with a cancel flag and progress paced
// by `clock`.
[[nodiscard]] std::expected<void, CoreError> staged_stream_to_file(
    const ArtifactSource& source, const catalog::Artifact& artifact, platform::WritableFile& file,
    std::string_view operation_id, const std::atomic<bool>& cancel, const ProgressCallback* progress,
    const platform::Clock& clock, ProgressPacing pacing = {});

}  // namespace launcher_core::network
