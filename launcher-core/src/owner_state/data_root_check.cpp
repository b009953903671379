/*
 * Creates the data root if it is missing, opens it, and checks its owner and mode through the
 * opened handle. It returns that same handle. A failure at any step becomes an `Io` error that
 * carries the system's reason text.
 */
#include "owner_state/data_root_check.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/owner_only.hpp"

namespace launcher_core::owner_state {

using protocol::io_failure;

std::expected<std::unique_ptr<platform::Directory>, CoreError> check_data_root(platform::FileSystem& fs,
                                                                               const std::string& data_root) {
  // Only directories that are missing get `kPrivateDirMode`. An existing root's mode is left to
  // the ownership check below.
  if (auto created = fs.create_directories(data_root, platform::kPrivateDirMode); !created) {
    return io_failure(fmt::format("failed to secure owner directory: {}", created.error().reason()));
  }
  auto root = fs.open_directory(data_root);
  if (!root) return io_failure(fmt::format("failed to secure owner directory: {}", root.error().reason()));
  // Checked through the open handle: the directory looked at is the one
  // the owner goes on to use.
  auto info = (*root)->stat_self();
  if (!info) return io_failure(fmt::format("failed to secure owner directory: {}", info.error().reason()));
  // The ownership and write-permission rules are those of `require_own`. Its reason text follows
  // the "refusing data root" prefix.
  if (auto own = platform::require_own(*info, "use", data_root); !own) {
    return io_failure(fmt::format("refusing data root {}: {}", data_root, own.error().reason()));
  }
  // The opened handle is moved out to the caller, so later work stays in the directory that was
  // checked.
  return std::move(*root);
}

}  // namespace launcher_core::owner_state
