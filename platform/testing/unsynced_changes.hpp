#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"

namespace platform {

// The bookkeeping behind FaultFileSystem's simulated power loss: what each
// touched directory entry durably is, and which bytes of each written file an
// fsync has made durable. Not thread-safe; the fault layer serialises calls.
class UnsyncedChanges {
 public:
  using NodeId = std::size_t;

  // Must be called before `name` in `dir` is created, renamed or removed:
  // learns, on first sight, what the entry is on disk (assumed durable), and
  // keeps that as the state a crash returns to until `dir` is synced.
  [[nodiscard]] IoResult<void> before_change(Directory& dir, const std::string& name);

  NodeId new_file(FileMode mode);
  void created_file(const std::string& dir, const std::string& name, NodeId node);
  void created_dir(const std::string& dir, const std::string& name);
  void renamed(const std::string& dir, const std::string& from, const std::string& to);
  // A move between two directories; until both are synced, a crash may
  // find the entry at either name, at both, or (pessimistically) at none.
  void moved(const std::string& from_dir, const std::string& from, const std::string& to_dir, const std::string& to);
  // A second name for the entry at `from`; until `dir` is synced a crash
  // may lose the new name.
  void linked(const std::string& dir, const std::string& from, const std::string& to);
  // The file the layer knows at `name` in `dir`, if it wrote it.
  [[nodiscard]] std::optional<NodeId> file_at(const std::string& dir, const std::string& name) const;
  void removed(const std::string& dir, const std::string& name);
  void file_written(NodeId node, std::string_view bytes);
  void file_synced(NodeId node);
  void dir_synced(const std::string& dir);

  // Rewrites the real entries through `base` to their durable state.
  [[nodiscard]] IoResult<void> revert(FileSystem& base);

 private:
  enum class Kind { absent, file, directory, other };
  struct Entry {
    Kind kind = Kind::absent;
    NodeId node = 0;
  };
  struct FileNode {
    std::string written;  // what the file holds now
    std::string synced;   // what an fsync has made durable
    FileMode mode = kPrivateFileMode;
  };
  using Key = std::pair<std::string, std::string>;  // directory path, name

  IoResult<void> restore(Directory& dir, const std::string& name, const Entry& durable);

  std::vector<FileNode> nodes_;
  std::map<Key, Entry> live_;
  // Per directory: the durable state of each entry changed since its last
  // sync, as it was before the first such change.
  std::map<std::string, std::map<std::string, Entry>> pending_;
};

}  // namespace platform
