/*
 * Resolves a path through realpath; the unique_ptr frees the buffer that realpath allocated.
 */
#include "platform/canonical_path.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace platform {

IoResult<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  // errno is read at once, while it still holds realpath's reason.
  if (!resolved) return std::unexpected(io_error(errno, "canonicalize", path));
  return std::string(resolved.get());
}

}  // namespace platform
