/*
 * Resolves a path through realpath, which follows every link and returns a buffer freed here, and
 * tests for a regular file after links are followed.
 */
#include "platform/path_resolution.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace platform {

IoResult<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(io_error(errno, "resolve", path));
  return std::string(resolved.get());
}

bool is_regular_file_at(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
