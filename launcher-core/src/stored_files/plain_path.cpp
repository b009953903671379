/*
 * Splits a plain path into its parent directory and last name, and maps an empty parent to "." for
 * opening.
 */
#include "stored_files/plain_path.hpp"

namespace launcher_core::stored_files {

PlainPath split_plain_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  PlainPath parts;
  if (slash == std::string_view::npos) {
    parts.name = std::string(path);
  } else {
    parts.parent = slash == 0 ? "/" : std::string(path.substr(0, slash));
    parts.name = std::string(path.substr(slash + 1));
  }
  if (parts.name == "." || parts.name == "..") parts.name.clear();
  return parts;
}

std::string directory_to_open(const std::string& parent) { return parent.empty() ? "." : parent; }

}  // namespace launcher_core::stored_files
