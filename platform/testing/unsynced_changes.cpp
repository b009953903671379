/*
 * Simulates what a power loss would leave of the changes a fault layer makes. Each write appends
 * to a node's written bytes, and each fsync copies them into its synced bytes. `before_change`
 * snapshots a directory entry's durable state into `pending_` the first time it changes after that
 * directory's last sync, while `live_` tracks what each directory and name currently is. `revert`
 * first restores every pending entry to its snapshot, then rewrites each live file whose written
 * bytes differ from its synced ones, and finally forgets all unsynced bytes.
 */
#include "platform/testing/unsynced_changes.hpp"

#include <cstdint>

namespace platform {
namespace {

// Removes an entry of any kind, a directory with its contents.
IoResult<void> remove_entry(Directory& dir, const std::string& name) {
  auto info = dir.stat(name);
  // A missing entry counts as already removed.
  if (!info) return info.error().not_found() ? IoResult<void>{} : std::unexpected(info.error());
  if (info->kind != EntryKind::directory) return dir.unlink(name);
  // The subdirectory is emptied depth-first, child by child, before `remove_dir` takes the
  // directory itself.
  auto sub = dir.open_dir(name);
  if (!sub) return std::unexpected(sub.error());
  auto names = (*sub)->list();
  if (!names) return std::unexpected(names.error());
  for (const auto& child : *names) {
    if (auto removed = remove_entry(**sub, child); !removed) return removed;
  }
  return dir.remove_dir(name);
}

IoResult<void> write_plain(Directory& dir, const std::string& name, const std::string& bytes, FileMode mode) {
  auto file = dir.create_file(name, mode);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_all(**file, bytes); !written) return written;
  return (*file)->close();
}

}  // namespace

IoResult<void> UnsyncedChanges::before_change(Directory& dir, const std::string& name) {
  const Key key{dir.path(), name};
  // Only the first sight reads the disk; later calls reuse `live_`, which holds the state the
  // layer itself made.
  if (!live_.contains(key)) {
    Entry entry;
    auto info = dir.stat(name);
    if (!info) {
      if (!info.error().not_found()) return std::unexpected(info.error());
    } else if (info->is_regular()) {
      // Bytes found on disk are assumed durable, so `written` and `synced` both start as those
      // bytes.
      auto content = dir.read_file(name, SIZE_MAX);
      if (!content) return std::unexpected(content.error());
      entry = {Kind::file, nodes_.size()};
      nodes_.push_back({content->bytes, content->bytes, content->info.mode});
    } else if (info->kind == EntryKind::directory) {
      entry.kind = Kind::directory;
    } else {
      entry.kind = Kind::other;
    }
    live_[key] = entry;
  }
  // `try_emplace` keeps the state from before the first change since the last directory sync. A
  // second change to the same name leaves the snapshot as it was, so a crash still returns to the
  // first one.
  pending_[key.first].try_emplace(name, live_[key]);
  return {};
}

UnsyncedChanges::NodeId UnsyncedChanges::new_file(FileMode mode) {
  nodes_.push_back({{}, {}, mode});
  // Node ids are indices into `nodes_` and are never reused.
  return nodes_.size() - 1;
}

void UnsyncedChanges::created_file(const std::string& dir, const std::string& name, NodeId node) {
  live_[{dir, name}] = {Kind::file, node};
}

void UnsyncedChanges::created_dir(const std::string& dir, const std::string& name) {
  // Directories carry no node; the 0 is not read for them.
  live_[{dir, name}] = {Kind::directory, 0};
}

void UnsyncedChanges::renamed(const std::string& dir, const std::string& from, const std::string& to) {
  moved(dir, from, dir, to);
}

void UnsyncedChanges::moved(const std::string& from_dir, const std::string& from, const std::string& to_dir,
                            const std::string& to) {
  // `operator[]` inserts an absent entry for a name never seen, so moving an unknown name marks
  // the target absent.
  const Entry entry = live_[{from_dir, from}];
  live_[{from_dir, from}] = {Kind::absent, 0};
  live_[{to_dir, to}] = entry;
}

void UnsyncedChanges::linked(const std::string& dir, const std::string& from, const std::string& to) {
  // Both names share the node; after a power loss each surviving name
  // holds the node's durable bytes (as a file of its own: close enough).
  live_[{dir, to}] = live_[{dir, from}];
}

std::optional<UnsyncedChanges::NodeId> UnsyncedChanges::file_at(const std::string& dir, const std::string& name) const {
  auto found = live_.find({dir, name});
  if (found == live_.end() || found->second.kind != Kind::file) return std::nullopt;
  return found->second.node;
}

void UnsyncedChanges::removed(const std::string& dir, const std::string& name) {
  live_[{dir, name}] = {Kind::absent, 0};
}

void UnsyncedChanges::file_written(NodeId node, std::string_view bytes) { nodes_[node].written.append(bytes); }

void UnsyncedChanges::file_synced(NodeId node) { nodes_[node].synced = nodes_[node].written; }

// Dropping the snapshots makes the current `live_` entries the durable ones for this directory.
void UnsyncedChanges::dir_synced(const std::string& dir) { pending_.erase(dir); }

IoResult<void> UnsyncedChanges::restore(Directory& dir, const std::string& name, const Entry& durable) {
  if (durable.kind == Kind::other) return {};  // a link or device: outside the model
  // The current entry is removed first, so a file or directory of another kind cannot stand in the
  // way.
  if (auto removed = remove_entry(dir, name); !removed) return removed;
  if (durable.kind == Kind::file) {
    const FileNode& node = nodes_[durable.node];
    return write_plain(dir, name, node.synced, node.mode);
  }
  if (durable.kind == Kind::directory) return dir.make_dir(name, kPrivateDirMode);
  return {};
}

IoResult<void> UnsyncedChanges::revert(FileSystem& base) {
  // Entries first: what each changed name durably was.
  for (const auto& [dir_path, entries] : pending_) {
    auto dir = base.open_directory(dir_path);
    if (!dir) {
      if (dir.error().not_found()) continue;  // removed by an outer revert
      return std::unexpected(dir.error());
    }
    for (const auto& [name, durable] : entries) {
      if (auto restored = restore(**dir, name, durable); !restored) return restored;
      // `live_` now matches the disk, so the content pass below sees the durable node.
      live_[{dir_path, name}] = durable;
    }
  }
  pending_.clear();
  // Then contents: every file the layer wrote loses its unsynced bytes.
  for (const auto& [key, entry] : live_) {
    if (entry.kind != Kind::file) continue;
    FileNode& node = nodes_[entry.node];
    // A file with nothing unsynced already holds its durable bytes.
    if (node.written == node.synced) continue;
    auto dir = base.open_directory(key.first);
    if (!dir) {
      if (dir.error().not_found()) continue;
      return std::unexpected(dir.error());
    }
    if (auto restored = restore(**dir, key.second, entry); !restored) return restored;
  }
  // Later writes append to the restored content, and a second revert with no new writes finds
  // nothing to rewrite.
  for (auto& node : nodes_) node.written = node.synced;
  return {};
}

}  // namespace platform
