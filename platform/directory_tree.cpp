/*
 * Removes, walks and syncs whole trees using only `Directory` operations. `sync_tree` runs the
 * shared template walk. Its `enter` keeps an extra handle to each directory and syncs them in
 * batches through `parallel_for`, and its `visit` refuses entry kinds and may flush files.
 * `remove_tree` uses its own stack of `Emptying` frames, each holding an open handle and a listing
 * taken once. A frame's directory is removed from the frame below only after every listed name in
 * it is gone.
 */
#include "platform/directory_tree.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/parallel_for.hpp"

namespace platform {
namespace {

// How many directories a tree sync holds open before it syncs them, and
// how many it syncs at once.
constexpr std::size_t kSyncBatch = 64;
constexpr std::size_t kSyncThreads = 8;

// A directory being emptied by `remove_tree`: its handle, its name in the
// directory below it on the stack, and the entries not yet removed.
struct Emptying {
  // Kept open while the frame is on the stack, so its entries are looked at and removed relative
  // to this handle.
  std::unique_ptr<Directory> dir;
  std::string name;
  std::vector<std::string> names;
  // Index of the next listed name to handle; the frame is finished when it equals `names.size()`.
  std::size_t next = 0;
};

// Opens and lists a directory to empty; not found when it vanished.
IoResult<Emptying> start_emptying(Directory& parent, std::string_view name) {
  auto dir = parent.open_dir(name);
  if (!dir) return std::unexpected(dir.error());
  // The listing is taken once, so entries created after this point are not in `names` and are not
  // removed.
  auto names = (*dir)->list();
  if (!names) return std::unexpected(names.error());
  return Emptying{std::move(*dir), std::string(name), std::move(*names)};
}

// Tolerates an entry that someone else removed first.
IoResult<void> gone_is_fine(IoResult<void> result) {
  if (!result && result.error().not_found()) return {};
  return result;
}

}  // namespace

IoResult<void> walk_tree(Directory& root, const TreeVisitor& visit, const TreeDirectoryVisitor& enter) {
  TreeWalk<IoError> walk;
  walk.visit = visit;
  walk.enter = enter;
  // The layer's error is passed on unchanged; the step and the relative path are dropped.
  walk.failed = [](TreeStep, std::string_view, std::string_view, const IoError& error) { return error; };
  return walk_tree(root, walk);
}

std::expected<void, TreeFailure> sync_tree(Directory& root, SyncFiles files, SyncRefuses refuses) {
  const auto failed = [](TreeStep step, std::string_view where, const IoError& error) {
    return TreeFailure{step, std::string(where), error, {}};
  };
  std::vector<std::unique_ptr<Directory>> batch;
  const auto sync_batch = [&]() -> std::expected<void, TreeFailure> {
    // One result slot per directory, so each task writes only its own element. The first failure
    // in batch order is reported, after every sync has ended.
    std::vector<IoResult<void>> synced(batch.size());
    parallel_for(batch.size(), kSyncThreads, [&](std::size_t i) { synced[i] = batch[i]->sync(); });
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!synced[i]) return std::unexpected(failed(TreeStep::dir_sync, batch[i]->path(), synced[i].error()));
    }
    batch.clear();
    return {};
  };
  TreeWalk<TreeFailure> walk;
  walk.failed = [&](TreeStep step, std::string_view where, std::string_view, const IoError& error) {
    return failed(step, where, error);
  };
  walk.enter = [&](Directory& dir, std::string_view) -> std::expected<void, TreeFailure> {
    // A duplicate, because the walk drops its own handle once the directory's entries are walked.
    // This copy stays open until its batch is synced.
    auto kept = dir.duplicate();
    if (!kept) return std::unexpected(failed(TreeStep::open, dir.path(), kept.error()));
    batch.push_back(std::move(*kept));
    if (batch.size() < kSyncBatch) return {};
    return sync_batch();
  };
  walk.visit = [&](const TreeEntry& entry) -> std::expected<void, TreeFailure> {
    const EntryKind kind = entry.info.kind;
    // Directories are synced through `enter`'s batches, not here.
    if (kind == EntryKind::directory) return {};
    // With `links`, only a symlink is refused and a fifo goes on to `open_file`. With
    // `all_but_regular`, links, fifos and sockets are all refused.
    const bool refused = refuses == SyncRefuses::links ? kind == EntryKind::symlink : kind != EntryKind::regular;
    if (refused) {
      return std::unexpected(
          TreeFailure{TreeStep::refuse, entry.dir.child_path(entry.name), {}, std::string(entry.relative)});
    }
    if (files == SyncFiles::no) return {};
    auto file = entry.dir.open_file(entry.name, FileAccess::read);
    if (!file) return std::unexpected(failed(TreeStep::file_open, entry.dir.child_path(entry.name), file.error()));
    if (auto synced = (*file)->sync(); !synced) {
      return std::unexpected(failed(TreeStep::file_sync, entry.dir.child_path(entry.name), synced.error()));
    }
    return {};
  };
  if (auto walked = walk_tree(root, walk); !walked) return walked;
  // Syncs what is left: with 130 directories, batches are synced at 64 and 128 during the walk,
  // and the last 2 here.
  return sync_batch();
}

IoResult<void> remove_tree(Directory& dir, std::string_view name) {
  auto info = dir.stat(name);
  if (!info) return std::unexpected(info.error());
  if (info->kind != EntryKind::directory) return dir.unlink(name);

  // Depth-first: a directory is removed once the entries it held are.
  std::vector<Emptying> stack;
  auto top = start_emptying(dir, name);
  if (!top) return std::unexpected(top.error());
  stack.push_back(std::move(*top));
  while (!stack.empty()) {
    Emptying& current = stack.back();
    if (current.next == current.names.size()) {
      const std::string done = std::move(current.name);
      stack.pop_back();
      // The frame below holds the parent, or the caller's `dir` for the top-level name.
      Directory& parent = stack.empty() ? dir : *stack.back().dir;
      auto removed = parent.remove_dir(done);
      // For `name` itself, a removal failure, not found included, is returned as is. Only entries
      // beneath it may vanish without error.
      if (stack.empty()) return removed;
      if (auto ok = gone_is_fine(std::move(removed)); !ok) return ok;
      continue;
    }
    const std::string& child = current.names[current.next++];
    auto child_info = current.dir->stat(child);
    if (!child_info) {
      // The entry vanished between the listing and this look, so it is passed over.
      if (child_info.error().not_found()) continue;
      return std::unexpected(child_info.error());
    }
    if (child_info->kind != EntryKind::directory) {
      if (auto ok = gone_is_fine(current.dir->unlink(child)); !ok) return ok;
      continue;
    }
    auto sub = start_emptying(*current.dir, child);
    if (!sub) {
      if (sub.error().not_found()) continue;
      return std::unexpected(sub.error());
    }
    stack.push_back(std::move(*sub));  // `current` is not used past this point
  }
  return {};
}

}  // namespace platform
