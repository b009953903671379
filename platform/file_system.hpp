#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace platform {

// The file layer, shaped like a small leveldb Env: a `FileSystem` opens
// directories by path, and every further operation goes through a
// `Directory` handle plus one name inside it. Nothing below a directory
// handle follows a symbolic link, so an entry swapped for a link by someone
// else cannot redirect a write, a read or a lock. The POSIX implementation
// is `posix_file_system()`; tests wrap it (testing/fault_file_system.hpp).
//
// Names passed to a `Directory` are single path components: empty names,
// "." and "..", and names containing '/' or NUL are refused with EINVAL.

// Permission bits, as given at creation (the process umask may only narrow
// them).
using FileMode = std::uint32_t;
inline constexpr FileMode kPrivateFileMode = 0600;
inline constexpr FileMode kPrivateDirMode = 0700;

// Reads beyond this many bytes fail unless the caller gives another bound.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{4} << 20;

enum class EntryKind : std::uint8_t {
  regular,    // a regular file with one name
  hard_link,  // a regular file with more than one name (nlink > 1)
  directory,
  symlink,
  special,  // FIFO, socket, character or block device
};

struct EntryInfo {
  EntryKind kind = EntryKind::regular;
  FileMode mode = 0;  // permission bits only (07777)
  std::uint32_t uid = 0;
  std::uint64_t size = 0;
  std::uint64_t nlink = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The last modification, in seconds since the Unix epoch (negative
  // before it), and the nanoseconds within that second.
  std::int64_t modified_unix_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;

  [[nodiscard]] bool is_regular() const { return kind == EntryKind::regular || kind == EntryKind::hard_link; }
};

// The bytes of a bounded read and what fstat said of the very handle they
// were read from, for owner and mode checks without a second lookup.
struct FileContent {
  std::string bytes;
  EntryInfo info;
};

// A file opened for writing by `Directory::create_file`. Closing happens on
// destruction when `close()` was not called; only an explicit `close()`
// reports its error.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One write: may accept fewer bytes than offered; EINTR is reported as an
  // error like any other. Use `write_all` to write everything.
  [[nodiscard]] virtual IoResult<std::size_t> write(std::string_view bytes) = 0;
  // Flushes the file's data and metadata to stable storage. A failure means
  // the data may be lost; it is never retried and then trusted.
  [[nodiscard]] virtual IoResult<void> sync() = 0;
  // Starts writing the dirty pages of [offset, offset + length) to storage
  // without waiting for them, so that a later `sync()` of a large file,
  // written as it streams in, finds little left to do. Only a hint: it
  // reports nothing (`sync()` does), and a layer without it does nothing.
  virtual void start_writeback(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
  // What fstat says of this very handle, whatever its name names by now.
  [[nodiscard]] virtual IoResult<EntryInfo> stat() = 0;
  [[nodiscard]] virtual IoResult<void> close() = 0;
  [[nodiscard]] virtual const std::string& path() const = 0;
};

// Writes every byte, continuing after short writes and retrying EINTR.
[[nodiscard]] IoResult<void> write_all(WritableFile& file, std::string_view bytes);

// How `Directory::open_file` opens an existing file.
enum class FileAccess : std::uint8_t { read, write };

// Whether `Directory::move_to` may replace an entry at its destination.
enum class Overwrite : std::uint8_t { no, yes };

// An existing regular file opened by `Directory::open_file`; closed on
// destruction.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Reads at most `buffer.size()` bytes at the current offset; 0 means the
  // end. EINTR is reported like any other error (`interrupted()`).
  [[nodiscard]] virtual IoResult<std::size_t> read(std::span<char> buffer) = 0;
  // What fstat says of this very handle, whatever its name names by now.
  [[nodiscard]] virtual IoResult<EntryInfo> stat() = 0;
  // Flushes the file's data and metadata to stable storage; a failure is
  // never retried and then trusted.
  [[nodiscard]] virtual IoResult<void> sync() = 0;
  [[nodiscard]] virtual const std::string& path() const = 0;
};

enum class LockMode : std::uint8_t { exclusive, shared };
enum class LockWait : std::uint8_t { wait, no_wait };
enum class LockCreate : std::uint8_t { create, existing_only };

// A whole-file lock taken with flock on an open handle (never an fcntl
// record lock, which any close of the same file by this process would
// drop). The lock lasts until `release()` or destruction.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // Unlocks; the handle stays open.
  [[nodiscard]] virtual IoResult<void> release() = 0;
  // True while `path()` still names the locked file (same device and
  // inode), resolved from the path as another process taking the lock would
  // resolve it; false when the file was removed or replaced, or its
  // directory moved away. A relative path is taken from the current
  // directory.
  [[nodiscard]] virtual IoResult<bool> still_at_path() = 0;
  [[nodiscard]] virtual const std::string& path() const = 0;
};

// Reads an open file from its current offset to the end, retrying EINTR.
// More than `limit` bytes is refused (EFBIG) without reading further; the
// buffer grows with the bytes that arrive, never past `limit` + 1.
[[nodiscard]] IoResult<std::string> read_all(OpenFile& file, std::size_t limit = kDefaultReadLimit);
// Reads an open file from its current offset until the end or until
// `count` bytes are read, whichever comes first, retrying EINTR; what lies
// beyond is left unread. The buffer grows with the bytes that arrive.
[[nodiscard]] IoResult<std::string> read_up_to(OpenFile& file, std::size_t count);

class Directory;

// Where a symbolic link points (Directory::resolve_link).
struct LinkTarget {
  std::unique_ptr<Directory> dir;  // the directory that holds the target
  std::string name;                // the target's name in it
};

class Directory {
 public:
  virtual ~Directory() = default;

  [[nodiscard]] virtual const std::string& path() const = 0;
  // The path of `name` inside this directory, for messages.
  [[nodiscard]] std::string child_path(std::string_view name) const;

  // Opens a subdirectory; a link in its place is refused (ELOOP), any other
  // non-directory too (ENOTDIR, `not_a_directory()`).
  [[nodiscard]] virtual IoResult<std::unique_ptr<Directory>> open_dir(std::string_view name) = 0;
  // Opens a subdirectory for search only: names beneath it can be opened,
  // but it cannot be listed or synced. For a directory on the way that the
  // user may pass through but not read. Refusals as `open_dir`.
  [[nodiscard]] virtual IoResult<std::unique_ptr<Directory>> open_dir_search_only(std::string_view name) = 0;
  // A second handle on this very directory, with the same access and path;
  // it names the directory, not its path, as this handle does.
  [[nodiscard]] virtual IoResult<std::unique_ptr<Directory>> duplicate() = 0;
  // What the entry is, without following a link.
  [[nodiscard]] virtual IoResult<EntryInfo> stat(std::string_view name) = 0;
  [[nodiscard]] virtual IoResult<EntryInfo> stat_self() = 0;
  // Reads a regular file whole. Links (ELOOP) and anything not regular
  // (EINVAL) are refused without reading, so a FIFO never blocks and a
  // device never floods; more than `limit` bytes is EFBIG. The buffer grows
  // with the bytes that arrive, never past `limit` + 1, whatever size the
  // file claims.
  [[nodiscard]] virtual IoResult<FileContent> read_file(std::string_view name,
                                                        std::size_t limit = kDefaultReadLimit) = 0;
  // Creates a new file; an existing entry of any kind (EEXIST) or a link is
  // never opened. `mode` is set by the creating call itself.
  [[nodiscard]] virtual IoResult<std::unique_ptr<WritableFile>> create_file(std::string_view name,
                                                                            FileMode mode = kPrivateFileMode) = 0;
  // Opens an existing regular file without following a link. A link
  // (ELOOP), a directory (EISDIR) and anything else that is not a regular
  // file (EINVAL) are refused without being opened, so a FIFO never blocks
  // and a device is never touched; the opened handle is checked again. A
  // file with more than one name is opened: see `OpenFile::stat`.
  [[nodiscard]] virtual IoResult<std::unique_ptr<OpenFile>> open_file(std::string_view name, FileAccess access) = 0;
  // Creates a subdirectory with `mode` set by the creating call.
  [[nodiscard]] virtual IoResult<void> make_dir(std::string_view name, FileMode mode) = 0;
  // Renames within this directory, replacing `to` if it exists.
  [[nodiscard]] virtual IoResult<void> rename(std::string_view from, std::string_view to) = 0;
  // Moves `from` in this directory to `to` in `dest`, which may be this
  // directory or another handle of the same layer (EXDEV otherwise). A link
  // is moved as the link. With `Overwrite::no` an entry of any kind at `to`
  // is never replaced (EEXIST), decided by the move itself, so nothing can
  // slip in between a check and the move; with `Overwrite::yes` a file or
  // link at `to` is replaced atomically. Neither directory is synced.
  [[nodiscard]] virtual IoResult<void> move_to(std::string_view from, Directory& dest, std::string_view to,
                                               Overwrite overwrite) = 0;
  // Gives the entry `from` a second name `to` in this directory (a hard
  // link to the entry itself: a link at `from` is linked as the link, never
  // followed). Anything already at `to` makes it fail (EEXIST,
  // `IoKind::already_exists`), decided by the call itself, so of several
  // callers linking to one name exactly one succeeds. The directory is not
  // synced.
  [[nodiscard]] virtual IoResult<void> link(std::string_view from, std::string_view to) = 0;
  // Removes a file or link (never the link's target).
  [[nodiscard]] virtual IoResult<void> unlink(std::string_view name) = 0;
  // Removes an empty subdirectory.
  [[nodiscard]] virtual IoResult<void> remove_dir(std::string_view name) = 0;
  // Sets the permission bits of `name`, never through a link (a link there
  // is refused). For trees this process made itself: a snapshot marked
  // read-only, or made writable again before it is removed.
  [[nodiscard]] virtual IoResult<void> set_mode(std::string_view name, FileMode mode) = 0;
  // Entry names without "." and "..", sorted byte-wise.
  [[nodiscard]] virtual IoResult<std::vector<std::string>> list() = 0;
  // Makes this directory's entries (creations, renames, removals) durable.
  [[nodiscard]] virtual IoResult<void> sync() = 0;
  // Bytes available to an unprivileged user on this directory's volume.
  [[nodiscard]] virtual IoResult<std::uint64_t> free_space() = 0;
  // Where the symbolic link `name` points, for links a user set up on
  // purpose (a settings file kept elsewhere): the directory part of the
  // link's text (absolute, or relative to this directory) opened with every
  // link along it followed, and the last part as the target's name, which
  // is not looked at (it may be missing, or a link again). Refused with
  // EINVAL when `name` is not a link or its text names no file (empty, or
  // ending in "/", "." or "..").
  [[nodiscard]] virtual IoResult<LinkTarget> resolve_link(std::string_view name) = 0;
  // Opens `name` without following a link, requires a regular file with a
  // single name (a hard link is refused: the lock would land on another
  // file's inode; `is_hard_link()`) and locks it. A new file gets mode 0600. After locking, the name is checked
  // to still name the locked file, so a lock file deleted or replaced in the
  // meantime is not mistaken for the one others will lock.
  [[nodiscard]] virtual IoResult<std::unique_ptr<FileLock>> lock_file(std::string_view name, LockMode mode,
                                                                      LockWait wait,
                                                                      LockCreate create = LockCreate::create) = 0;
  // The lock another program takes with fcntl record locks, as a Java
  // program's `FileChannel.lock` does, which a flock neither sees nor
  // excludes. Opens `name` for writing without following a link (a missing
  // file is created empty with mode 0600 when `create` says so; an existing
  // one is never truncated or written), requires a regular file with a
  // single name, and takes an exclusive open-file-description lock
  // (F_OFD_SETLK) over the whole file without waiting: held by anyone else,
  // in this process or another, it fails at once with `contended()`. The
  // name is then checked to still name the locked file, as `lock_file`
  // does. The lock belongs to the returned handle alone: no other close of
  // the file drops it, and it ends with `release()` or the handle.
  [[nodiscard]] virtual IoResult<std::unique_ptr<FileLock>> record_lock_file(std::string_view name,
                                                                             LockCreate create) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens a directory by path. The path comes from the program itself or
  // its operator (--root, a known folder), so links along it are followed;
  // everything below the returned handle is not.
  [[nodiscard]] virtual IoResult<std::unique_ptr<Directory>> open_directory(const std::string& path) = 0;
  // Creates `path` and its missing parents. Only directories created here
  // get `mode`, set at creation; existing ones are left exactly as they are.
  // Returns how many directories were created.
  [[nodiscard]] virtual IoResult<std::size_t> create_directories(const std::string& path, FileMode mode) = 0;
};

// The real file system.
FileSystem& posix_file_system();

// The process's current directory, as an absolute path.
[[nodiscard]] IoResult<std::string> current_directory();

// True for a single path component that a `Directory` accepts.
[[nodiscard]] bool is_valid_entry_name(std::string_view name);

}  // namespace platform
