/*
 * Streams one catalog artifact from an `ArtifactSource` into an already open staging file and
 * checks it on the way. The sink closure shares a byte count and a running SHA-256 with the
 * function around it. Each chunk is checked against the cancel flag and the declared size, then
 * written, then hashed. After the source returns, the total and the lowercase hex digest are
 * compared with the artifact's declared values. Only after both match is the file synced.
 */
#include "runtime/archive_download_stand_in.hpp"

#include <fmt/format.h>

#include "catalog/sha256.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::runtime::download {
namespace {

using protocol::CoreError;

// The expected side is always the declared size and digest, so callers pass only what they found.
CoreError download_mismatch(std::string_view operation_id, const catalog::Artifact& artifact, std::string found) {
  return CoreError::VerificationMismatch{std::string(operation_id), artifact.name,
                                         fmt::format("size={}/sha256={}", artifact.size, artifact.sha256),
                                         std::move(found)};
}

}  // namespace

std::expected<void, CoreError> staged_stream_to_file(const ArtifactSource& source, const catalog::Artifact& artifact,
                                                     platform::WritableFile& file, std::string_view operation_id,
                                                     const std::atomic<bool>& cancel) {
  std::uint64_t written = 0;
  catalog::Sha256 digest;
  const ChunkSink sink = [&](std::string_view chunk) -> std::expected<void, CoreError> {
    if (cancel.load(std::memory_order_relaxed)) {
      return std::unexpected(CoreError(CoreError::Cancelled{std::string(operation_id)}));
    }
    // The chunk is compared with the remaining allowance rather than testing `written +
    // chunk.size() > size`, which could overflow. `written` never passes `artifact.size`, so the
    // subtraction cannot wrap. For example, with size 10 and written 8, a 3-byte chunk is refused
    // before any of it is written.
    if (chunk.size() > artifact.size - written) {
      return std::unexpected(
          download_mismatch(operation_id, artifact, fmt::format("size>{} (stream exceeded declared size)", artifact.size)));
    }
    written += chunk.size();
    if (auto w = platform::write_all(file, chunk); !w) {
      return protocol::io_failure(fmt::format("staged file write failed: {}", w.error().message()));
    }
    digest.update(chunk);
    return {};
  };
  // A failure reported by the source is returned as it stands. The size and digest checks run only
  // after the stream has completed.
  if (auto streamed = source.stream_to_sink(artifact.url, sink); !streamed) return streamed;
  // A stream that ended early is a mismatch that says how many bytes arrived, e.g. "size=6 of 10
  // declared bytes".
  if (written != artifact.size) {
    return std::unexpected(download_mismatch(operation_id, artifact,
                                    fmt::format("size={} of {} declared bytes (short stream)", written, artifact.size)));
  }
  // The digest is checked only after the size matched, and it is compared byte for byte with the
  // declared `sha256` string.
  const std::string hex = text::lower_hex(digest.finish());
  if (hex != artifact.sha256) {
    return std::unexpected(download_mismatch(operation_id, artifact, fmt::format("size={}/sha256={}", written, hex)));
  }
  // The sync comes last, so only a fully verified file is flushed. A failed sync is an Io failure,
  // not a mismatch.
  if (auto synced = file.sync(); !synced) {
    return protocol::io_failure(fmt::format("staged file sync failed: {}", synced.error().message()));
  }
  return {};
}

}  // namespace launcher_core::runtime::download
