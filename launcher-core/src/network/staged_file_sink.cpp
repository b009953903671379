/*
 * Streams one artifact into an open staged file through a StagedFileSink. The source pushes
 * chunks, and staged_file_sink_write checks cancellation and the declared size, writes, hashes,
 * starts writeback and paces progress. staged_stream_to_file then checks count and digest, sends a
 * last progress report and syncs. Every fault goes through the stream's wording function, so each
 * road words the same facts its own way.
 */
#include "network/staged_file_sink.hpp"

#include <fmt/core.h>

#include "platform/constant_time.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::network {
namespace {
// Writeback is started for every this many bytes written.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

std::string declaration(const catalog::Artifact& artifact) {
  // Example: size 42 and digest d give "size=42/sha256=d", the expected side of each mismatch.
  return fmt::format("size={}/sha256={}", artifact.size, artifact.sha256);
}

}  // namespace

CoreError install_staged_wording(StagedFault fault, const StagedFaultFacts& facts) {
  const catalog::Artifact& artifact = facts.artifact;
  auto mismatch = [&](std::string found) {
    return staged_mismatch_error(facts.operation_id, artifact.name, declaration(artifact), found);
  };
  switch (fault) {
    case StagedFault::larger:
      return mismatch(fmt::format("size>{} (stream exceeded declared size)", artifact.size));
    case StagedFault::shorter:
      return mismatch(fmt::format("size={} of {} declared bytes (short stream)", facts.written, artifact.size));
    case StagedFault::other_digest:
      return mismatch(fmt::format("size={}/sha256={}", facts.written, facts.digest));
    case StagedFault::write_failed:
      // facts.error must be set for write_failed and sync_failed, since both dereference it.
      return CoreError::Io{fmt::format("staged file write failed: {}", facts.error->message())};
    case StagedFault::sync_failed:
      break;
  }
  // sync_failed breaks out of the switch and ends here.
  return CoreError::Io{fmt::format("staged file sync failed: {}", facts.error->message())};
}

StagedFileSink::StagedFileSink(const StagedStream& how, const catalog::Artifact& artifact, platform::WritableFile& file,
                               bool overlap_hashing)
    : operation_id(how.operation_id),
      cancel(how.cancel),
      artifact(&artifact),
      file(&file),
      wording(how.wording),
      digest(overlap_hashing),
      progress(how.progress),
      clock(how.clock),
      pacing(how.pacing) {
  // Twice the interval back: with 250 ms, the first chunk sees 500 ms elapsed and is reported.
  // Without a clock, last_report_at keeps its default.
  if (clock != nullptr) last_report_at = clock->now_steady() - 2 * pacing.report_interval;
}

CoreError staged_mismatch_error(std::string_view operation_id, std::string_view artifact, std::string_view expected,
                                std::string_view found) {
  return CoreError::VerificationMismatch{std::string(operation_id), std::string(artifact), std::string(expected),
                                         std::string(found)};
}

std::expected<void, CoreError> staged_file_sink_write(StagedFileSink& sink, std::string_view chunk) {
  if (sink.cancel != nullptr && sink.cancel->load(std::memory_order_relaxed))
    return std::unexpected(CoreError(CoreError::Cancelled{sink.operation_id}));
  const std::uint64_t declared = sink.artifact->size;
  // bytes_written never exceeds declared, so the subtraction cannot wrap. Example: declared 100,
  // written 90, a 20-byte chunk exceeds the 10 left and is refused, leaving 90 bytes in the file.
  if (chunk.size() > declared - sink.bytes_written) {
    return std::unexpected(sink.wording(
        StagedFault::larger, {*sink.artifact, sink.operation_id, sink.file->path(), sink.bytes_written, {}, nullptr}));
  }
  if (auto written = platform::write_all(*sink.file, chunk); !written) {
    return std::unexpected(
        sink.wording(StagedFault::write_failed,
                     {*sink.artifact, sink.operation_id, sink.file->path(), sink.bytes_written, {}, &written.error()}));
  }
  sink.bytes_written += chunk.size();
  // Hashing follows a successful write, so the digest covers exactly the bytes in the file.
  sink.digest.update(chunk);
  // Example: writes reaching 8.5 MiB start writeback for the first 8.5 MiB and move the mark
  // there; the next starts after another 8 MiB.
  if (sink.bytes_written - sink.writeback_started >= kWritebackStep) {
    sink.file->start_writeback(sink.writeback_started, sink.bytes_written - sink.writeback_started);
    sink.writeback_started = sink.bytes_written;
  }

  if (sink.progress == nullptr || sink.clock == nullptr) return {};
  const auto now = sink.clock->now_steady();
  // A clock reading at or before the last report counts as no time passed.
  const auto since = now > sink.last_report_at ? now - sink.last_report_at : std::chrono::steady_clock::duration{};
  if (since >= sink.pacing.report_interval) {
    sink.last_report_at = now;
    if (*sink.progress) (*sink.progress)(sink.bytes_written, declared);
    sink.last_reported = sink.bytes_written;
  }
  return {};
}

std::expected<void, CoreError> staged_stream_to_file(const ArtifactSource& source, const catalog::Artifact& artifact,
                                                     platform::WritableFile& file, const StagedStream& how) {
  // Hashing overlaps only for a source that waits on a peer; others hash on this thread.
  StagedFileSink sink(how, artifact, file, source.waits_on_peer());
  const ChunkSink chunk_sink = [&sink](std::string_view chunk) { return staged_file_sink_write(sink, chunk); };
  // A source failure is returned as the source gave it, before any size or digest check.
  if (auto streamed = source.stream_to_sink(artifact.url, chunk_sink); !streamed) return streamed;

  const StagedFaultFacts facts{artifact, how.operation_id, file.path(), sink.bytes_written, {}, nullptr};
  // The count is checked before finish, so a short stream is worded as shorter, not as a digest
  // mismatch.
  if (sink.bytes_written != artifact.size) return std::unexpected(how.wording(StagedFault::shorter, facts));
  const std::string digest = text::lower_hex(sink.digest.finish());
  if (!platform::constant_time_equal(digest, artifact.sha256)) {
    return std::unexpected(how.wording(StagedFault::other_digest,
                                       {artifact, how.operation_id, file.path(), sink.bytes_written, digest, nullptr}));
  }
  // Sent when no report was made or the last one showed another count; with progress but no clock,
  // this is the only report.
  if (how.progress && *how.progress && sink.last_reported != sink.bytes_written) {
    (*how.progress)(sink.bytes_written, artifact.size);
  }
  // Sync comes last, so a file failing any check is never flushed here.
  if (auto synced = file.sync(); !synced) {
    return std::unexpected(how.wording(
        StagedFault::sync_failed, {artifact, how.operation_id, file.path(), sink.bytes_written, {}, &synced.error()}));
  }
  return {};
}

std::expected<void, CoreError> staged_stream_to_file(const ArtifactSource& source, const catalog::Artifact& artifact,
                                                     platform::WritableFile& file, std::string_view operation_id,
                                                     const std::atomic<bool>& cancel, const ProgressCallback* progress,
                                                     const platform::Clock& clock, ProgressPacing pacing) {
  // Wraps the arguments into a StagedStream, whose wording defaults to install_staged_wording.
  return staged_stream_to_file(source, artifact, file, StagedStream{operation_id, &cancel, progress, &clock, pacing});
}

}  // namespace launcher_core::network
