#include "cap_dir/cap_walk.hpp"

#include "cap_dir/cap_errors.hpp"
#include "platform/directory_tree.hpp"
#include "text/utf8.hpp"

namespace launcher_core::cap_dir {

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
  // created subdirectories) live in the directory itself.
  auto synced = platform::sync_tree(dir.handle(), platform::SyncFiles::no, platform::SyncRefuses::all_but_regular);
  if (synced) return {};
  if (synced.error().step == platform::TreeStep::refuse) {
    return std::unexpected(refusing_to_sync_past(dir.child_path(synced.error().relative)));
  }
  return std::unexpected(std::move(synced.error().error));
}

}  // namespace launcher_core::cap_dir
