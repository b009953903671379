#include "platform/stdio_write.hpp"

#include <cerrno>

#include "platform/io_error.hpp"

namespace platform {

std::expected<void, std::string> write_and_flush(std::FILE* stream, std::string_view text) {
  // errno is only meaningful when a call failed, and stdio does not always
  // set it; clear it first so a stale value is never reported.
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
  const bool flushed = std::fflush(stream) == 0;
  if (written == text.size() && flushed && !std::ferror(stream)) return {};
  const int error = errno;
  return std::unexpected(error != 0 ? system_error_text(error) : std::string());
}

}  // namespace platform
