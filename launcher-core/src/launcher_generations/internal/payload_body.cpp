/*
 * Copies one archive entry's body into a sink in buffer-sized reads. The source must yield exactly
 * the declared size, and every refusal carries the caller's prefix.
 */
#include "launcher_generations/internal/payload_body.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher_core::launcher_generations::internal {

std::expected<void, protocol::CoreError> copy_entry_body(std::string_view name, std::uint64_t size,
                                                         archives::ByteSource& body, PayloadSink& sink,
                                                         std::span<char> buffer, std::string_view failure_prefix) {
  if (auto begun = sink.begin_file(name, size); !begun) return begun;
  std::uint64_t copied = 0;
  for (;;) {
    // One byte more than the body should still hold shows a body that
    // runs past its declared size.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), size - copied + 1);
    auto got = body.read(buffer.first(static_cast<std::size_t>(want)));
    if (!got) return std::unexpected(payload_archive_rejected(fmt::format("{}{}", failure_prefix, got.error())));
    if (*got == 0) break;
    // The excess is refused before any of this read is written, so the sink never receives more
    // than size bytes.
    if (*got > size - copied) {
      return std::unexpected(
          payload_archive_rejected(fmt::format("{}entry holds more than its declared {} bytes", failure_prefix, size)));
    }
    copied += *got;
    if (auto written = sink.write(std::string_view(buffer.data(), *got)); !written) return written;
  }
  // A zero read before size bytes arrived means the body ended short; end_file is reached only
  // when the count matches exactly.
  if (copied != size) {
    return std::unexpected(
        payload_archive_rejected(fmt::format("{}entry ends after {} of {} bytes", failure_prefix, copied, size)));
  }
  return sink.end_file();
}

}  // namespace launcher_core::launcher_generations::internal
