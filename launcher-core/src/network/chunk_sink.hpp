#pragma once
#include <expected>
#include <functional>
#include <string_view>

#include "protocol/core_error.hpp"

namespace launcher_core::network {

// Takes one chunk of a body, in stream order, never concurrently with
// itself. An error ends the stream and is passed on unchanged.
using ChunkSink = std::function<std::expected<void, protocol::CoreError>(std::string_view chunk)>;

// Where an artifact's bytes come from: a guarded HTTP fetch, or a local
// overlay directory standing in for the release endpoint.
class ArtifactSource {
 public:
  virtual ~ArtifactSource() = default;
  // Streams the bytes that `url` names into `sink`, on the calling thread.
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> stream_to_sink(std::string_view url,
                                                                                const ChunkSink& sink) const = 0;
  // Whether a transfer waits on a peer between its chunks (a network):
  // hashing on a thread of its own then overlaps the waits. A source that
  // reads local files is never idle, and hashes each chunk as it comes.
  [[nodiscard]] virtual bool waits_on_peer() const { return true; }
};

}  // namespace launcher_core::network
