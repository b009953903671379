#pragma once
#include <string>
#include <vector>

#include "cap_dir/cap_dir.hpp"

// Listing and walking a held directory. Walks hold one open handle per
// directory waiting on their stack, open each directory without following a
// link, and never report directories themselves.
namespace launcher_core::cap_dir {

// The names in `dir`, byte-wise sorted, without "." and ".."; a name that
// is not valid UTF-8 comes back with U+FFFD in place of its faulty bytes.
[[nodiscard]] IoResult<std::vector<std::string>> cap_list_names(const CapDir& dir);

// What a walk found beneath a directory, as '/'-separated relative paths.
struct TreeListing {
  std::vector<std::string> files;  // regular files with a single link
  // What the walk saw of each of `files`, in the same order.
  std::vector<platform::EntryInfo> file_infos;
  std::vector<std::string> others;  // links, hard-linked files, special entries
};

// Walks the whole tree beneath `dir`: depth-first, the last directory met
// first, each directory's entries in listing order; nothing else sorted.
// Any failure ends the walk with it.
[[nodiscard]] IoResult<TreeListing> cap_walk_tree(const CapDir& dir);

// Proves that the tree beneath `dir` holds only regular single-link files
// and directories ("refusing to sync past non-regular entry at {}" for the
// first other entry), and syncs every directory in it, so that the entries
// created, moved and renamed in the tree are durable. The directories are
// synced several at a time, on threads of this call: a file system commits
// syncs that come together at once. File contents are not flushed here:
// they were flushed when they were written.
[[nodiscard]] IoResult<void> cap_sync_tree(const CapDir& dir);

}  // namespace launcher_core::cap_dir
