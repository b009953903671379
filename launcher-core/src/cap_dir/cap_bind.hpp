#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"

namespace launcher_core::cap_dir {

// Whether `cap_bind_path` creates missing directories.
enum class CreateMissing : std::uint8_t { no, yes };

// Binds the directory at `path` (absolute, or relative to the current
// directory) as a capability. The path is made absolute lexically, without
// touching the disk ("." dropped, ".." taking away the name before it); that
// form is the result's `path()`. From the root, each name is then opened
// without following a link and must be a plain directory ("refusing
// non-directory or reparse-point path component"). A name on the way that
// may not be opened for reading is opened once more for search only; the
// last is always opened whole. With `CreateMissing::yes` a missing name is
// created (mode 0700) and opened. "cannot make an empty path absolute" for
// "". Links in the path are refused, so a root is bound by its real path.
[[nodiscard]] IoResult<CapDir> cap_bind_path(platform::FileSystem& fs, std::string_view path,
                                             CreateMissing create = CreateMissing::no);

// The absolute form of `path` made without touching the disk: a relative
// path is taken from the current directory, "." is dropped and ".." takes
// away the name before it. "cannot make an empty path absolute" for "".
[[nodiscard]] IoResult<std::string> cap_absolute_path(std::string_view path);

// Proves that the held root's path still names the very directory held:
// the path is bound again from scratch (nothing created) and the two
// handles must be one directory (device and inode). A root renamed away
// and replaced by another directory at its path fails, as does one that
// vanished: "held directory no longer names {}". A failure to read the held
// handle's own metadata is returned as it is.
[[nodiscard]] IoResult<void> cap_check_binding(const CapDir& held);

// Creates the directory at `path` and its missing ancestors (mode 0700 for
// those created); an existing directory is success. It works on plain
// paths and follows links, so it serves only for record directories named
// by the program itself, never inside a tree held by a `CapDir`.
[[nodiscard]] IoResult<void> create_dir_all_walk(platform::FileSystem& fs, const std::string& path);

}  // namespace launcher_core::cap_dir
