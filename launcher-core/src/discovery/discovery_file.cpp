/*
 * Writes and reads the discovery file's raw bytes, doing each step relative to an opened handle on
 * the data root. Publishing refuses a symbolic link already at the name, then hands the bytes to
 * the durable write with the private mode. Reading loads at most the default limit and returns the
 * bytes only if the file passes the private-ownership check.
 */
#include "discovery/discovery_file.hpp"

#include <fmt/format.h>

#include "platform/durable_write.hpp"
#include "platform/owner_only.hpp"

namespace launcher_core::discovery {

using protocol::io_failure;

std::expected<void, CoreError> publish_discovery_bytes(platform::FileSystem& fs, const std::string& data_root,
                                                       std::string_view bytes) {
  auto root = fs.open_directory(data_root);
  if (!root) return io_failure(root.error().reason());
  // rename() would replace a link rather than write through it, but a link
  // here means someone is steering clients; refuse it and leave it alone.
  auto existing = (*root)->stat(kDiscoveryFileName);
  // A failed stat, as when no file exists yet, skips this check and lets the write create the
  // file.
  if (existing && existing->kind == platform::EntryKind::symlink) {
    return io_failure(fmt::format("symlink rejected for security at {}", (*root)->child_path(kDiscoveryFileName)));
  }
  if (auto written = platform::durable_write(**root, kDiscoveryFileName, bytes, platform::kPrivateFileMode); !written) {
    return io_failure(written.error().reason());
  }
  return {};
}

platform::IoResult<std::string> read_discovery_bytes(platform::FileSystem& fs, const std::string& data_root) {
  auto root = fs.open_directory(data_root);
  if (!root) return std::unexpected(root.error());
  auto content = (*root)->read_file(kDiscoveryFileName, platform::kDefaultReadLimit);
  if (!content) return std::unexpected(content.error());
  if (auto checked = platform::require_private(content->info, "read", (*root)->child_path(kDiscoveryFileName));
      !checked) {
    return std::unexpected(checked.error());
  }
  return std::move(content->bytes);
}

}  // namespace launcher_core::discovery
