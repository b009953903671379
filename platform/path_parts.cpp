/*
 * Splits at the last slash, by text alone.
 */
#include "platform/path_parts.hpp"

namespace platform {

PathParts split_path(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  // A slash at index 0 keeps "/" as the parent, and a trailing slash gives an empty name.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace platform
