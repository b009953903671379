#include "launcher_generations/staged_tree_sync.hpp"

#include <fmt/format.h>

#include "launcher_generations/internal/launcher_generation_walk.hpp"
#include "launcher_generations/self_update_errors.hpp"

namespace launcher_core::launcher_generations {
namespace {

constexpr internal::WalkTexts kSyncWalk{"staged tree read failed at {0}: {1}", "staged tree entry failed: {1}"};

}  // namespace

std::expected<void, protocol::CoreError> staged_tree_sync(platform::Directory& tree) {
  auto sync_file = [](const internal::WalkEntry& entry) -> std::expected<void, protocol::CoreError> {
    const std::string path = entry.dir.child_path(entry.name);
    if (entry.info.kind == platform::EntryKind::symlink) {
      return std::unexpected(self_update_refusal(fmt::format("staged tree holds a link at {}", path)));
    }
    auto file = entry.dir.open_file(entry.name, platform::FileAccess::read);
    if (!file)
      return protocol::io_failure(fmt::format("staged file open failed at {}: {}", path, file.error().reason()));
    if (auto synced = (*file)->sync(); !synced) {
      return protocol::io_failure(fmt::format("staged file sync failed at {}: {}", path, synced.error().reason()));
    }
    return {};
  };
  auto sync_dir = [](platform::Directory& dir) -> std::expected<void, protocol::CoreError> {
    if (auto synced = dir.sync(); !synced) {
      return protocol::io_failure(
          fmt::format("staged directory sync failed at {}: {}", dir.path(), synced.error().reason()));
    }
    return {};
  };
  return internal::walk_launcher_generation_tree(tree, kSyncWalk, sync_file, sync_dir);
}

}  // namespace launcher_core::launcher_generations
