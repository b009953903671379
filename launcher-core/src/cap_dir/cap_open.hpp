#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"

// Opening and creating beneath a held directory. Each opener classifies a
// name without following it first and opens it second, and the open itself
// refuses a link, so a name swapped in between is refused too. Directories
// created here get mode 0700, and the directory holding them is synced, so
// a created path survives a crash once the call returns (unless its caller
// leaves that to a sync of the whole tree, `NewDirs`).
namespace launcher_core::cap_dir {

// The child directory `name` (single-name rule: "child dir must be a single
// name: {}"); missing: the not-found error; anything but a directory:
// "refusing non-directory at {}".
[[nodiscard]] IoResult<CapDir> cap_open_child_dir(const CapDir& dir, std::string_view name);

// As `cap_open_child_dir`, but a missing child is created; the name is
// checked by the layer only.
[[nodiscard]] IoResult<CapDir> cap_open_or_create_dir(const CapDir& dir, std::string_view name);

// A fresh, empty directory at `name` (single-name rule: "operation dir must
// be a single name: {}"): whatever was there (a tree, a file, a link) is
// removed first, links without being followed.
[[nodiscard]] IoResult<CapDir> cap_open_operation_dir(const CapDir& dir, std::string_view name);

// Whether a directory created here is synced into its parent at once, or
// left to a sync of the whole tree that holds it (cap_walk.hpp
// `cap_sync_tree`), which its creator runs before anything relies on it: a
// tree of many folders then costs one sync per folder, all at once, rather
// than one per folder made, one after the other.
enum class NewDirs : std::uint8_t { synced, synced_with_tree };

// The directory at a relative artifact path, every missing component
// created (and synced as `new_dirs` says), each existing one required to be
// a directory ("refusing non-directory at {}").
[[nodiscard]] IoResult<CapDir> cap_open_dir_rel(const CapDir& dir, std::string_view relative,
                                                NewDirs new_dirs = NewDirs::synced);

// The directory that holds the last name of a relative path, and that name.
struct Descent {
  CapDir parent;
  std::string name;
};

// Walks down to the parent of `relative`'s last name without creating
// anything: a component that is missing or not a plain directory gives
// "no regular directory at {}" (kind not-found); any other failure to look
// at a component is returned as it is. `dir` itself is not consumed (the
// walk starts from a duplicate).
[[nodiscard]] IoResult<Descent> cap_descend_parent(const CapDir& dir, std::string_view relative);

// Opens an existing regular file with a single link at `relative`: any
// other kind of entry is refused before opening ("refusing non-regular file
// {kind} at {}"), and the opened handle is checked again ("refusing a
// reparse point, directory, or hardlink").
[[nodiscard]] IoResult<std::unique_ptr<platform::OpenFile>> cap_open_regular_file(const CapDir& dir,
                                                                                  std::string_view relative,
                                                                                  platform::FileAccess access);

// Creates a new file at `relative` for writing, with `mode` set by the
// creating call; missing parent directories are created. An existing
// component that is a file: "path component is a file: {}"; a link, a
// hard-linked file or a special entry: "refusing to descend through
// non-directory at {}"; anything at the last name, a dangling link
// included: "staging collision at {}" (kind already-exists), and the
// exclusive create refuses whatever appears meanwhile. The file stays on
// disk if the caller fails later; removing it is the caller's business.
[[nodiscard]] IoResult<std::unique_ptr<platform::WritableFile>> cap_create_new_file(
    const CapDir& dir, std::string_view relative, platform::FileMode mode = platform::kPrivateFileMode);

}  // namespace launcher_core::cap_dir
