#include "cap_dir/cap_walk.hpp"

#include <memory>

#include "cap_dir/cap_errors.hpp"
#include "platform/directory_tree.hpp"
#include "platform/parallel_for.hpp"
#include "text/utf8.hpp"

namespace launcher_core::cap_dir {
namespace {

// How many directories a tree sync holds open before it syncs them, and
// how many it syncs at once.
constexpr std::size_t kSyncBatch = 64;
constexpr std::size_t kSyncThreads = 8;

}  // namespace

IoResult<std::vector<std::string>> cap_list_names(const CapDir& dir) {
  auto names = dir.handle().list();
  if (!names) return std::unexpected(names.error());
  for (auto& name : *names) name = text::utf8_lossy(name);
  return names;
}

IoResult<TreeListing> cap_walk_tree(const CapDir& dir) {
  TreeListing listing;
  auto walked = platform::walk_tree(dir.handle(), [&](const platform::TreeEntry& entry) -> IoResult<void> {
    switch (entry.info.kind) {
      case platform::EntryKind::directory:
        break;
      case platform::EntryKind::regular:
        listing.files.push_back(text::utf8_lossy(entry.relative));
        listing.file_infos.push_back(entry.info);
        break;
      case platform::EntryKind::hard_link:
      case platform::EntryKind::symlink:
      case platform::EntryKind::special:
        listing.others.push_back(text::utf8_lossy(entry.relative));
        break;
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return listing;
}

IoResult<void> cap_sync_tree(const CapDir& dir) {
  // Every directory is synced: the entries placed in it (moved files,
  // created subdirectories) live in the directory itself. One sync waits
  // for a commit of the file system's journal; syncs that come together
  // share one, so the directories are gathered as the walk meets them and
  // synced a batch at a time, several at once.
  std::vector<std::unique_ptr<platform::Directory>> batch;
  const auto sync_batch = [&]() -> IoResult<void> {
    std::vector<IoResult<void>> synced(batch.size());
    platform::parallel_for(batch.size(), kSyncThreads, [&](std::size_t i) { synced[i] = batch[i]->sync(); });
    batch.clear();
    for (auto& each : synced) {
      if (!each) return each;
    }
    return {};
  };
  const auto gather = [&](platform::Directory& each, std::string_view) -> IoResult<void> {
    auto kept = each.duplicate();
    if (!kept) return std::unexpected(kept.error());
    batch.push_back(std::move(*kept));
    if (batch.size() < kSyncBatch) return {};
    return sync_batch();
  };
  auto walked = platform::walk_tree(
      dir.handle(),
      [&](const platform::TreeEntry& entry) -> IoResult<void> {
        const auto kind = entry.info.kind;
        if (kind == platform::EntryKind::regular || kind == platform::EntryKind::directory) return {};
        return std::unexpected(refusing_to_sync_past(dir.child_path(entry.relative)));
      },
      gather);
  if (!walked) return walked;
  return sync_batch();
}

}  // namespace launcher_core::cap_dir
