/*
 * Reports what lies at a path's last name without following it, by opening the parent directory
 * and asking that handle about the one name.
 */
#include "migrate/unfollowed_path.hpp"

#include "platform/path_parts.hpp"

namespace launcher_core::migrate {

platform::IoResult<platform::EntryInfo> stat_unfollowed(platform::FileSystem& fs, const std::string& path) {
  const auto parts = platform::split_path(path);
  // An invalid last name is refused before the disk is touched.
  if (!platform::is_valid_entry_name(parts.name)) return std::unexpected(platform::io_invalid_name("stat", path));
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return std::unexpected(dir.error());
  return (*dir)->stat(parts.name);
}

}  // namespace launcher_core::migrate
