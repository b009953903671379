#pragma once
#include <expected>
#include <functional>

#include "network/chunk_sink.hpp"
#include "platform/file_system.hpp"

// An artifact taken from a local file rather than a transfer: the overlay
// directory of a dev install, a migration's staged copy. The file's bytes
// reach the sink exactly as a download's would, so the install staging
// counts and checks them the same way whatever their origin.
namespace launcher_core::network {

// The most one chunk of a local file holds.
inline constexpr std::size_t kFileChunkBytes = 64 * 1024;

// Hands `file` from its offset to its end to `sink`, in chunks of at most
// kFileChunkBytes, retrying interrupted reads. A failed read ends it with
// `read_failed(error)`; a sink error ends it unchanged.
[[nodiscard]] std::expected<void, protocol::CoreError> stream_file_to_sink(
    platform::OpenFile& file, const ChunkSink& sink,
    const std::function<protocol::CoreError(const platform::IoError&)>& read_failed);

}  // namespace launcher_core::network
