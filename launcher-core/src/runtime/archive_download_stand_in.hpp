#pragma once
#include <atomic>
#include <expected>
#include <functional>
#include <string_view>

#include "catalog/platform_bundle.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Stand-in for the guarded download of the network module until it lands:
// the same shapes (a chunk sink, an artifact source, the staging of one
// artifact's stream into an open file with its size cap and checks), so
// the runtime reconcile switches to the real ones by its include alone.
namespace launcher_core::runtime::download {

using ChunkSink = std::function<std::expected<void, protocol::CoreError>(std::string_view chunk)>;

class ArtifactSource {
 public:
  virtual ~ArtifactSource() = default;
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> stream_to_sink(std::string_view url,
                                                                               const ChunkSink& sink) const = 0;
};

// Streams `artifact.url` into `file`: `Cancelled` between chunks, a chunk
// past the declared size refused before it is written, then the short
// stream and digest checks (`VerificationMismatch` naming the artifact),
// then the file flushed ("staged file sync failed: {}").
[[nodiscard]] std::expected<void, protocol::CoreError> staged_stream_to_file(const ArtifactSource& source,
                                                                           const catalog::Artifact& artifact,
                                                                           platform::WritableFile& file,
                                                                           std::string_view operation_id,
                                                                           const std::atomic<bool>& cancel);

}  // namespace launcher_core::runtime::download
