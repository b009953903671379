/*
 * Opens `<data root>/snapshots` and removes the tree named by the instance id beneath it; a
 * directory that cannot be opened, or a failed removal, is ignored.
 */
#include "supervise/supervision/snapshot_remove.hpp"

#include <fmt/format.h>

#include "platform/directory_tree.hpp"

namespace launcher_core::supervise::supervision {

void snapshot_remove(platform::FileSystem& files, std::string_view data_root, std::string_view instance_id) {
  auto snapshots = files.open_directory(fmt::format("{}/snapshots", data_root));
  if (!snapshots) return;
  (void)platform::remove_tree(**snapshots, instance_id);
}

}  // namespace launcher_core::supervise::supervision
