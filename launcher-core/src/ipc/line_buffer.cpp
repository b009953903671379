#include "ipc/line_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace launcher_core::ipc {

LineBuffer::Scan LineBuffer::take_line(std::string& line, std::optional<std::size_t> bound) {
  // SIZE_MAX as a limit: no line can pass it, so it is no limit at all.
  const std::size_t limit = bound.value_or(SIZE_MAX);
  const bool limited = limit != SIZE_MAX;
  while (begin_ < end_) {
    std::size_t chunk = end_ - begin_;
    if (limited) {
      // Room for the bytes that may still join the line, plus the one that
      // would cross the limit.
      const std::size_t room = line.size() <= limit ? limit + 1 - line.size() : 0;
      chunk = std::min(chunk, room);
    }
    const char* start = bytes_.data() + begin_;
    if (const void* lf = std::memchr(start, '\n', chunk)) {
      const std::size_t length = static_cast<const char*>(lf) - start;
      line.append(start, length);
      begin_ += length + 1;
      return Scan::complete;
    }
    line.append(start, chunk);
    begin_ += chunk;
    if (limited && line.size() > limit) {
      line.clear();
      return Scan::over_limit;
    }
  }
  return Scan::need_more;
}

std::span<char> LineBuffer::receive_area() {
  begin_ = end_ = 0;
  return {bytes_.data(), bytes_.size()};
}

void LineBuffer::received(std::size_t count) { end_ = std::min(count, bytes_.size()); }

}  // namespace launcher_core::ipc
