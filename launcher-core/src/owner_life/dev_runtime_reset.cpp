/*
 * Clears the "dev-runtimes" entry under the data root. reset_dev_runtime_cache opens the root and
 * treats an absent entry as nothing to do. Otherwise it hands the entry to remove_tree, which goes
 * depth first through directory handles, unlinking other entries and removing each directory once
 * its children are gone.
 */
#include "owner_life/dev_runtime_reset.hpp"

#include <fmt/format.h>

namespace launcher_core::owner_life {

namespace {

// Removes `name` of `dir` with everything below it. Subdirectories are
// opened through the handle without following links, so the walk never
// leaves the tree.
platform::IoResult<void> remove_tree(platform::Directory& dir, std::string_view name) {
  auto info = dir.stat(name);
  if (!info) return std::unexpected(info.error());
  // Only an entry that stat reports as a directory is walked into; anything else is unlinked as
  // the entry itself.
  if (info->kind != platform::EntryKind::directory) return dir.unlink(name);
  auto sub = dir.open_dir(name);
  if (!sub) return std::unexpected(sub.error());
  auto names = (*sub)->list();
  if (!names) return std::unexpected(names.error());
  for (const auto& child : *names) {
    // The first child that fails stops the walk and its error is returned; children removed before
    // it stay removed.
    if (auto removed = remove_tree(**sub, child); !removed) return removed;
  }
  return dir.remove_dir(name);
}

}  // namespace

std::expected<void, protocol::CoreError> reset_dev_runtime_cache(platform::FileSystem& fs, const std::string& root) {
  auto dir = fs.open_directory(root);
  if (!dir) return protocol::io_failure(fmt::format("dev runtime cache inspection failed: {}", dir.error().message()));
  auto info = (*dir)->stat(kDevRuntimesDir);
  if (!info) {
    if (info.error().not_found()) return {};
    return protocol::io_failure(fmt::format("dev runtime cache inspection failed: {}", info.error().message()));
  }
  if (auto removed = remove_tree(**dir, kDevRuntimesDir); !removed) {
    return protocol::io_failure(fmt::format("dev runtime cache reset failed: {}", removed.error().message()));
  }
  return {};
}

}  // namespace launcher_core::owner_life
