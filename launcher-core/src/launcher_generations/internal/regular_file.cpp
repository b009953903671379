/*
 * Answers yes only when the parent folder opens and a stat with links followed finds a regular
 * file. Every failure along the way becomes a plain no, and the error is dropped.
 */
#include "launcher_generations/internal/regular_file.hpp"

#include "platform/link_follow.hpp"
#include "platform/path_parts.hpp"

namespace launcher_core::launcher_generations::internal {

bool regular_file_in(platform::FileSystem& fs, const std::string& dir, std::string_view name) {
  auto opened = fs.open_directory(dir);
  if (!opened) return false;
  auto info = platform::stat_following_links(**opened, std::string(name));
  return info && info->is_regular();
}

bool regular_file_at(platform::FileSystem& fs, const std::string& path) {
  // Splitting into parent and last name lets whole paths reuse the folder-based check.
  const platform::PathParts parts = platform::split_path(path);
  return regular_file_in(fs, parts.parent, parts.name);
}

}  // namespace launcher_core::launcher_generations::internal
