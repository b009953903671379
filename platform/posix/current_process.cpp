#include "platform/current_process.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/io_error.hpp"

namespace platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::string, std::string> current_executable_path() {
  // readlink does not say whether it truncated: grow until the text fits.
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(system_error_text(errno));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      // A replaced or deleted executable reads " (deleted)" at the end: the
      // path no longer names the program that runs.
      constexpr std::string_view kDeleted = " (deleted)";
      if (buffer.ends_with(kDeleted)) return std::unexpected(system_error_text(ENOENT));
      return buffer;
    }
    if (buffer.size() >= (std::size_t{1} << 16)) return std::unexpected(system_error_text(ENAMETOOLONG));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
