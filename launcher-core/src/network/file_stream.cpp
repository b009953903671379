/*
 * Pumps an open file into a chunk sink through one heap buffer that is reused for every chunk.
 */
#include "network/file_stream.hpp"

#include <memory>

namespace launcher_core::network {

std::expected<void, protocol::CoreError> stream_file_to_sink(
    platform::OpenFile& file, const ChunkSink& sink,
    const std::function<protocol::CoreError(const platform::IoError&)>& read_failed) {
  std::unique_ptr<char[]> buffer(new char[kFileChunkBytes]);
  for (;;) {
    auto got = file.read(std::span<char>(buffer.get(), kFileChunkBytes));
    if (!got) {
      if (got.error().interrupted()) continue;
      return std::unexpected(read_failed(got.error()));
    }
    // A zero-byte read means end of file and ends the stream successfully, so an empty file sends
    // the sink nothing.
    if (*got == 0) return {};
    if (auto sunk = sink(std::string_view(buffer.get(), *got)); !sunk) return sunk;
  }
}

}  // namespace launcher_core::network
