#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// Capability directory handles: every file that the install pipeline, the
// runtime cache and the migration of legacy installs create, read, move or
// remove beneath the data root is reached through a held directory handle,
// one single-name component at a time, never through a path string alone.
// Each name is classified without following a link before it is opened, and
// what is opened is checked again, so nothing beneath a `CapDir` is created,
// moved or removed through a link.
//
// The operations of this module all take a `CapDir` and a name or a
// relative path beneath it and return a `platform::IoResult`; refusals of
// this module carry fixed texts (cap_errors.hpp) and a kind (`IoKind`);
// callers branch on `not_found()`.
namespace launcher_core::cap_dir {

using platform::IoError;
using platform::IoResult;

// What an entry is, seen without following a link; displayed by these
// names (`entry_kind_display`).
enum class EntryKind : std::uint8_t {
  File,      // a regular file with exactly one link
  Dir,       // a plain directory
  Link,      // a symbolic link, dangling or not
  Hardlink,  // a regular file with more than one link
  Special,   // anything else: a device, a FIFO, a socket
};

[[nodiscard]] std::string_view entry_kind_display(EntryKind kind);

// How a directory below the anchor is opened: `writable` can list, create,
// remove and sync; `read_only` can only be passed through (search), for a
// component on the way that the user may traverse but not read.
enum class DirAccess : std::uint8_t { writable, read_only };

// A held directory capability: an open directory handle and the path it was
// opened for. The path serves messages, the joining of child paths and the
// re-check of a bound root (`cap_check_binding`). Moved, not copied; the
// handle closes when the `CapDir` goes. Operations never change or consume
// a held `CapDir`, so several may use one at once from any thread.
class CapDir {
 public:
  CapDir(CapDir&&) noexcept = default;
  CapDir& operator=(CapDir&&) noexcept = default;
  CapDir(const CapDir&) = delete;
  CapDir& operator=(const CapDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // `path()` joined with `name` by "/".
  [[nodiscard]] std::string child_path(std::string_view name) const;
  // The open directory; the handle stays owned by this `CapDir`.
  [[nodiscard]] platform::Directory& handle() const { return *dir_; }
  // The file layer it was opened through (the real one, or a test's).
  [[nodiscard]] platform::FileSystem& file_system() const { return *fs_; }
  // A second capability on the same directory with the same path.
  [[nodiscard]] IoResult<CapDir> duplicate() const;

 private:
  CapDir(platform::FileSystem& fs, std::string path, std::unique_ptr<platform::Directory> dir)
      : fs_(&fs), path_(std::move(path)), dir_(std::move(dir)) {}

  friend IoResult<CapDir> bind_anchor(platform::FileSystem& fs);
  friend IoResult<CapDir> cap_open_dir_nofollow(const CapDir& parent, std::string_view name, DirAccess access);

  platform::FileSystem* fs_;
  std::string path_;
  std::unique_ptr<platform::Directory> dir_;
};

// The single-name rule: not empty, and neither "/" nor "\" in it (names in
// documents are shared with platforms where "\" separates).
[[nodiscard]] bool is_single_name(std::string_view name);

// Classifies `name` in `dir` without following a link. A failure to read
// its metadata (not-found included) is the result.
[[nodiscard]] IoResult<EntryKind> cap_entry_kind(const CapDir& dir, std::string_view name);

// Opens the child directory `name` without following a link: anything but
// a plain directory is refused with "refusing non-directory or
// reparse-point path component"; other failures (not-found) pass through.
// The child's path is the parent's joined with `name`.
[[nodiscard]] IoResult<CapDir> cap_open_dir_nofollow(const CapDir& parent, std::string_view name,
                                                     DirAccess access = DirAccess::writable);

// An open file with what its handle says of itself.
struct OpenedFile {
  std::unique_ptr<platform::OpenFile> file;
  platform::EntryInfo info;  // kind (with the link count), device and inode of the handle
};

// Opens the regular file `name` without following a link, and reads the
// handle's own metadata.
[[nodiscard]] IoResult<OpenedFile> cap_open_stat(const CapDir& dir, std::string_view name, platform::FileAccess access);

}  // namespace launcher_core::cap_dir
