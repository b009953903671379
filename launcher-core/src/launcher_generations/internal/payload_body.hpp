#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "archives/byte_source.hpp"
#include "launcher_generations/payload_archive.hpp"
#include "protocol/core_error.hpp"

// Only the payload readers use this.
namespace launcher_core::launcher_generations::internal {

// The piece of an entry's body read at a time.
inline constexpr std::size_t kEntryBodyBuffer = 64 * 1024;

[[nodiscard]] inline std::unexpected<protocol::CoreError> rejected(std::string_view reason) {
  return std::unexpected(payload_archive_rejected(reason));
}

// Hands one admitted entry to `sink`: `begin_file`, exactly `size` bytes of
// `body` through `write` (reading at most one byte past them), `end_file`.
// A read failure, a body that ends early and one that holds more than
// `size` are refused with `failure_prefix` ("tar entry body failed: ")
// before the reader's text, "entry ends after {} of {} bytes" or "entry
// holds more than its declared {} bytes".
[[nodiscard]] std::expected<void, protocol::CoreError> copy_entry_body(std::string_view name, std::uint64_t size,
                                                                       archives::ByteSource& body, PayloadSink& sink,
                                                                       std::span<char> buffer,
                                                                       std::string_view failure_prefix);

}  // namespace launcher_core::launcher_generations::internal
