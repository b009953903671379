#include "network/staged_file_sink.hpp"

#include <fmt/core.h>

#include "text/lower_hex.hpp"

namespace launcher_core::network {
namespace {
// Writeback is started for every this many bytes written.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
}  // namespace

StagedFileSink::StagedFileSink(std::string operation_id, const std::atomic<bool>& cancel,
                               const catalog::Artifact& artifact, platform::WritableFile& file,
                               const ProgressCallback* progress, const platform::Clock& clock, ProgressPacing pacing,
                               bool overlap_hashing)
    : operation_id(std::move(operation_id)),
      cancel(&cancel),
      artifact(&artifact),
      expected(fmt::format("size={}/sha256={}", artifact.size, artifact.sha256)),
      file(&file),
      digest(overlap_hashing),
      progress(progress),
      clock(&clock),
      pacing(pacing),
      last_report_at(clock.now_steady() - 2 * pacing.report_interval) {}

CoreError staged_mismatch_error(std::string_view operation_id, std::string_view artifact, std::string_view expected,
                                std::string_view found) {
  return CoreError::VerificationMismatch{std::string(operation_id), std::string(artifact), std::string(expected),
                                         std::string(found)};
}

std::expected<void, CoreError> staged_file_sink_write(StagedFileSink& sink, std::string_view chunk) {
  if (sink.cancel->load(std::memory_order_relaxed))
    return std::unexpected(CoreError(CoreError::Cancelled{sink.operation_id}));
  const std::uint64_t declared = sink.artifact->size;
  if (chunk.size() > declared - sink.bytes_written) {
    return std::unexpected(staged_mismatch_error(sink.operation_id, sink.artifact->name, sink.expected,
                                                 fmt::format("size>{} (stream exceeded declared size)", declared)));
  }
  if (auto written = platform::write_all(*sink.file, chunk); !written) {
    return std::unexpected(
        CoreError(CoreError::Io{fmt::format("staged file write failed: {}", written.error().message())}));
  }
  sink.bytes_written += chunk.size();
  sink.digest.update(chunk);
  if (sink.bytes_written - sink.writeback_started >= kWritebackStep) {
    sink.file->start_writeback(sink.writeback_started, sink.bytes_written - sink.writeback_started);
    sink.writeback_started = sink.bytes_written;
  }

  const auto now = sink.clock->now_steady();
  const auto since = now > sink.last_report_at ? now - sink.last_report_at : std::chrono::steady_clock::duration{};
  if (since >= sink.pacing.report_interval) {
    sink.last_report_at = now;
    if (sink.progress && *sink.progress) (*sink.progress)(sink.bytes_written, declared);
    sink.last_reported = sink.bytes_written;
  }
  return {};
}

std::expected<void, CoreError> staged_stream_to_file(const ArtifactSource& source, const catalog::Artifact& artifact,
                                                     platform::WritableFile& file, std::string_view operation_id,
                                                     const std::atomic<bool>& cancel, const ProgressCallback* progress,
                                                     const platform::Clock& clock, ProgressPacing pacing) {
  StagedFileSink sink(std::string(operation_id), cancel, artifact, file, progress, clock, pacing,
                      source.waits_on_peer());
  const ChunkSink chunk_sink = [&sink](std::string_view chunk) { return staged_file_sink_write(sink, chunk); };
  if (auto streamed = source.stream_to_sink(artifact.url, chunk_sink); !streamed) return streamed;

  if (sink.bytes_written != artifact.size) {
    return std::unexpected(staged_mismatch_error(
        operation_id, artifact.name, sink.expected,
        fmt::format("size={} of {} declared bytes (short stream)", sink.bytes_written, artifact.size)));
  }
  const std::string digest = text::lower_hex(sink.digest.finish());
  if (digest != artifact.sha256) {
    return std::unexpected(staged_mismatch_error(operation_id, artifact.name, sink.expected,
                                                 fmt::format("size={}/sha256={}", sink.bytes_written, digest)));
  }
  if (progress && *progress && sink.last_reported != sink.bytes_written) (*progress)(sink.bytes_written, artifact.size);
  if (auto synced = file.sync(); !synced) {
    return std::unexpected(
        CoreError(CoreError::Io{fmt::format("staged file sync failed: {}", synced.error().message())}));
  }
  return {};
}

}  // namespace launcher_core::network
