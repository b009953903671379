/*
 * Implements the byte streams: read_full repeats reads until the buffer fills or a read of zero
 * ends the stream; the file source retries interrupted reads; the memory source consumes its view
 * from the front.
 */
#include "archives/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace launcher_core::archives {

std::expected<std::size_t, std::string> read_full(ByteSource& source, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto step = source.read(buffer.subspan(got));
    if (!step) return step;
    // Zero means the end, so the count so far is returned.
    if (*step == 0) break;
    got += *step;
  }
  return got;
}

std::expected<std::size_t, std::string> FileSource::read(std::span<char> buffer) {
  for (;;) {
    auto got = file_.read(buffer);
    if (got) return *got;
    // A signal that arrived before any byte moved is no read failure.
    if (!got.error().interrupted()) return std::unexpected(got.error().message());
  }
}

std::expected<std::size_t, std::string> MemorySource::read(std::span<char> buffer) {
  const std::size_t count = std::min(buffer.size(), bytes_.size());
  if (count > 0) std::memcpy(buffer.data(), bytes_.data(), count);
  // Once empty, every read returns 0.
  bytes_.remove_prefix(count);
  return count;
}

}  // namespace launcher_core::archives
