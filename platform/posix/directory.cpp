#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/file_system.hpp"
#include "platform/posix/unique_fd.hpp"

namespace platform::posix {
namespace {

// The first buffer of a bounded read, and so the most it allocates before
// any byte has arrived.
constexpr std::size_t kFirstReadBytes = 64 * 1024;

// The size of a bounded read's buffer once the `used` bytes fill it: double
// what arrived (at least the first chunk), never past `cap`, and exactly
// the reported size plus one when that lies closer, so a file whose size
// was right is read into a buffer of its size with one byte to see the end.
std::size_t next_read_size(std::size_t used, std::size_t hint, std::size_t cap) {
  std::size_t next = used < kFirstReadBytes ? kFirstReadBytes : (used > cap / 2 ? cap : used * 2);
  if (hint < cap && hint + 1 > used && hint + 1 < next) next = hint + 1;
  return std::min(next, cap);
}

class PosixDirectory final : public Directory {
 public:
  PosixDirectory(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  IoResult<std::unique_ptr<Directory>> open_dir(std::string_view name) override {
    return open_subdirectory(name, O_RDONLY);
  }

  IoResult<std::unique_ptr<Directory>> open_dir_search_only(std::string_view name) override {
    // O_PATH needs search permission on this directory only, not read
    // permission on the one opened.
    return open_subdirectory(name, O_PATH);
  }

  IoResult<std::unique_ptr<Directory>> duplicate() override {
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(io_error(errno, "duplicate", path_));
    return make_directory(UniqueFd(fd), path_);
  }

  IoResult<EntryInfo> stat(std::string_view name) override {
    if (auto bad = check_name("stat", name)) return std::unexpected(*bad);
    std::string n(name);
    struct stat st;
    if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(io_error(errno, "stat", child_path(name)));
    }
    return entry_info_from_stat(st);
  }

  IoResult<EntryInfo> stat_self() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(io_error(errno, "stat", path_));
    return entry_info_from_stat(st);
  }

  IoResult<FileContent> read_file(std::string_view name, std::size_t limit) override {
    if (auto bad = check_name("open", name)) return std::unexpected(*bad);
    const std::string full = child_path(name);
    std::string n(name);
    // Look before opening so that a device or FIFO is never even opened
    // (opening some devices has effects); the fstat below closes the race
    // with an entry swapped in between.
    struct stat st;
    if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(io_error(errno, "open", full));
    }
    if (auto bad = require_regular(st, full)) return std::unexpected(*bad);
    int fd = ::openat(fd_.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(open_error(errno, "open", full));
    UniqueFd file(fd);
    if (::fstat(file.get(), &st) != 0) return std::unexpected(io_error(errno, "stat", full));
    if (auto bad = require_regular(st, full)) return std::unexpected(*bad);

    FileContent content;
    content.info = entry_info_from_stat(st);
    // Read one byte past the limit to tell "exactly the limit" from "more".
    const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    // The size from fstat is only a hint: the file may shrink or grow while
    // we read, and a sparse file may claim far more than anyone should hold
    // at once. So the buffer grows with the bytes that really arrive; the
    // hint only says where to stop growing early.
    const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::size_t used = 0;
    for (;;) {
      if (used == content.bytes.size()) {
        if (used >= cap) break;
        content.bytes.resize(next_read_size(used, hint, cap));
      }
      ssize_t got = ::read(file.get(), content.bytes.data() + used, content.bytes.size() - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno, "read", full));
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    if (used > limit) {
      return std::unexpected(io_refusal(EFBIG, "read", full, fmt::format("larger than the limit of {} bytes", limit)));
    }
    content.bytes.resize(used);
    return content;
  }

  IoResult<std::unique_ptr<WritableFile>> create_file(std::string_view name, FileMode mode) override {
    if (auto bad = check_name("create", name)) return std::unexpected(*bad);
    std::string n(name);
    int fd =
        ::openat(fd_.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(open_error(errno, "create", child_path(name)));
    return make_writable_file(UniqueFd(fd), child_path(name));
  }

  IoResult<std::unique_ptr<OpenFile>> open_file(std::string_view name, FileAccess access) override {
    if (auto bad = check_name("open", name)) return std::unexpected(*bad);
    const std::string full = child_path(name);
    std::string n(name);
    // Looked at before opening, as in read_file; the fstat after the open
    // catches an entry swapped in between.
    struct stat st;
    if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(io_error(errno, "open", full));
    }
    if (auto bad = require_regular(st, full)) return std::unexpected(*bad);
    const int mode = access == FileAccess::write ? O_WRONLY : O_RDONLY;
    int fd = ::openat(fd_.get(), n.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(open_error(errno, "open", full));
    UniqueFd file(fd);
    if (::fstat(file.get(), &st) != 0) return std::unexpected(io_error(errno, "stat", full));
    if (auto bad = require_regular(st, full)) return std::unexpected(*bad);
    return make_open_file(std::move(file), full);
  }

  IoResult<void> make_dir(std::string_view name, FileMode mode) override {
    if (auto bad = check_name("create directory", name)) return std::unexpected(*bad);
    std::string n(name);
    if (::mkdirat(fd_.get(), n.c_str(), static_cast<mode_t>(mode)) != 0) {
      return std::unexpected(io_error(errno, "create directory", child_path(name)));
    }
    return {};
  }

  IoResult<void> rename(std::string_view from, std::string_view to) override {
    if (auto bad = check_name("rename", from)) return std::unexpected(*bad);
    if (auto bad = check_name("rename", to)) return std::unexpected(*bad);
    std::string f(from), t(to);
    if (::renameat(fd_.get(), f.c_str(), fd_.get(), t.c_str()) != 0) {
      return std::unexpected(io_error(errno, "rename", fmt::format("{} to {}", child_path(from), child_path(to))));
    }
    return {};
  }

  IoResult<void> move_to(std::string_view from, Directory& dest, std::string_view to, Overwrite overwrite) override {
    if (auto bad = check_name("move", from)) return std::unexpected(*bad);
    if (auto bad = check_name("move", to)) return std::unexpected(*bad);
    const std::string what = fmt::format("{} to {}", child_path(from), dest.child_path(to));
    auto* target = dynamic_cast<PosixDirectory*>(&dest);
    if (!target) return std::unexpected(io_refusal(EXDEV, "move", what, "not a directory of this file layer"));
    std::string f(from), t(to);
    const int to_fd = target->fd_.get();
    if (overwrite == Overwrite::yes) {
      if (::renameat(fd_.get(), f.c_str(), to_fd, t.c_str()) != 0)
        return std::unexpected(io_error(errno, "move", what));
      return {};
    }
    if (::renameat2(fd_.get(), f.c_str(), to_fd, t.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return std::unexpected(io_error(errno, "move", what));
    // A file system without RENAME_NOREPLACE: a hard link is just as
    // exclusive (it fails on any existing entry); the source name goes
    // after. Directories cannot be linked and fail here, as they should.
    if (::linkat(fd_.get(), f.c_str(), to_fd, t.c_str(), 0) != 0) return std::unexpected(io_error(errno, "move", what));
    if (::unlinkat(fd_.get(), f.c_str(), 0) != 0) return std::unexpected(io_error(errno, "move", what));
    return {};
  }

  IoResult<void> link(std::string_view from, std::string_view to) override {
    if (auto bad = check_name("link", from)) return std::unexpected(*bad);
    if (auto bad = check_name("link", to)) return std::unexpected(*bad);
    std::string f(from), t(to);
    // Without AT_SYMLINK_FOLLOW a link at `from` is linked itself.
    if (::linkat(fd_.get(), f.c_str(), fd_.get(), t.c_str(), 0) != 0) {
      return std::unexpected(io_error(errno, "link", fmt::format("{} to {}", child_path(from), child_path(to))));
    }
    return {};
  }

  IoResult<void> unlink(std::string_view name) override {
    if (auto bad = check_name("remove", name)) return std::unexpected(*bad);
    std::string n(name);
    if (::unlinkat(fd_.get(), n.c_str(), 0) != 0) {
      return std::unexpected(io_error(errno, "remove", child_path(name)));
    }
    return {};
  }

  IoResult<void> remove_dir(std::string_view name) override {
    if (auto bad = check_name("remove directory", name)) return std::unexpected(*bad);
    std::string n(name);
    if (::unlinkat(fd_.get(), n.c_str(), AT_REMOVEDIR) != 0) {
      return std::unexpected(io_error(errno, "remove directory", child_path(name)));
    }
    return {};
  }

  IoResult<void> set_mode(std::string_view name, FileMode mode) override {
    if (auto bad = check_name("chmod", name)) return std::unexpected(*bad);
    std::string n(name);
    // glibc refuses a link here (EOPNOTSUPP) and changes anything else
    // through a handle opened without following one.
    if (::fchmodat(fd_.get(), n.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(io_error(errno, "chmod", child_path(name)));
    }
    return {};
  }

  IoResult<std::vector<std::string>> list() override {
    // fdopendir takes over the descriptor it is given, so give it a fresh
    // one at offset 0 rather than this handle's own.
    int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno, "list", path_));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      int code = errno;
      UniqueFd unused(fd);  // closed here; the fdopendir error is the one to report
      return std::unexpected(io_error(code, "list", path_));
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) break;
      std::string_view n(entry->d_name);
      if (n != "." && n != "..") names.emplace_back(n);
    }
    int code = errno;
    // closedir also closes the descriptor; a failure there is reported
    // like a failed read, since the listing cannot be trusted to be whole.
    if (::closedir(dir) != 0 && code == 0) code = errno;
    if (code != 0) return std::unexpected(io_error(code, "list", path_));
    // std::string compares with char_traits<char>::compare, i.e. memcmp:
    // byte-wise, as unsigned bytes.
    std::sort(names.begin(), names.end());
    return names;
  }

  IoResult<void> sync() override {
    if (::fsync(fd_.get()) != 0) return std::unexpected(io_error(errno, "fsync", path_));
    return {};
  }

  IoResult<std::uint64_t> free_space() override {
    struct statvfs vfs;
    if (::fstatvfs(fd_.get(), &vfs) != 0) return std::unexpected(io_error(errno, "statvfs", path_));
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  }

  IoResult<LinkTarget> resolve_link(std::string_view name) override {
    if (auto bad = check_name("readlink", name)) return std::unexpected(*bad);
    const std::string full = child_path(name);
    auto text = read_link_text(name, full);
    if (!text) return std::unexpected(text.error());
    const auto slash = text->rfind('/');
    std::string target = slash == std::string::npos ? *text : text->substr(slash + 1);
    if (target.empty() || target == "." || target == "..") {
      return std::unexpected(io_refusal(EINVAL, "readlink", full, "the link names no file"));
    }
    // The link's own directory part: "" is this directory, a leading "/"
    // makes it absolute (openat then ignores our descriptor).
    std::string dir_text = slash == std::string::npos ? "." : text->substr(0, slash == 0 ? 1 : slash);
    const std::string dir_path = dir_text == "." ? path_ : dir_text.front() == '/' ? dir_text : child_path(dir_text);
    int fd = ::openat(fd_.get(), dir_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno, "open directory", dir_path));
    return LinkTarget{make_directory(UniqueFd(fd), dir_path), std::move(target)};
  }

  IoResult<std::unique_ptr<FileLock>> lock_file(std::string_view name, LockMode mode, LockWait wait,
                                                LockCreate create) override {
    if (auto bad = check_name("lock", name)) return std::unexpected(*bad);
    return lock_file_at(fd_.get(), path_, name, mode, wait, create);
  }

  IoResult<std::unique_ptr<FileLock>> record_lock_file(std::string_view name, LockCreate create) override {
    if (auto bad = check_name("lock", name)) return std::unexpected(*bad);
    return record_lock_file_at(fd_.get(), path_, name, create);
  }

 private:
  IoResult<std::unique_ptr<Directory>> open_subdirectory(std::string_view name, int access) {
    if (auto bad = check_name("open directory", name)) return std::unexpected(*bad);
    std::string n(name);
    int fd = ::openat(fd_.get(), n.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int code = errno;
      // With O_DIRECTORY a link is reported as ENOTDIR; say what it is.
      struct stat st;
      if (code == ENOTDIR && ::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        code = ELOOP;
      }
      return std::unexpected(open_error(code, "open directory", child_path(name)));
    }
    return make_directory(UniqueFd(fd), child_path(name));
  }

  std::optional<IoError> check_name(std::string_view op, std::string_view name) const {
    if (is_valid_entry_name(name)) return std::nullopt;
    return io_invalid_name(op, child_path(name));
  }

  // The text of the link `name`, read whole however long it is.
  IoResult<std::string> read_link_text(std::string_view name, const std::string& full) const {
    const std::string n(name);
    std::string text(256, '\0');
    for (;;) {
      ssize_t len = ::readlinkat(fd_.get(), n.c_str(), text.data(), text.size());
      if (len < 0) {
        if (errno == EINVAL) return std::unexpected(io_refusal(EINVAL, "readlink", full, "not a symbolic link"));
        return std::unexpected(io_error(errno, "readlink", full));
      }
      // A text that fills the buffer may have been cut: read it again with room.
      if (static_cast<std::size_t>(len) < text.size()) {
        text.resize(static_cast<std::size_t>(len));
        return text;
      }
      text.resize(text.size() * 2);
    }
  }

  static std::optional<IoError> require_regular(const struct stat& st, const std::string& path) {
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return io_refusal(ELOOP, "open", path, "is a symbolic link");
    if (S_ISDIR(st.st_mode)) return io_error(EISDIR, "open", path);
    return io_refusal(EINVAL, "open", path, "not a regular file");
  }

  UniqueFd fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Directory> make_directory(UniqueFd fd, std::string path) {
  return std::make_unique<PosixDirectory>(std::move(fd), std::move(path));
}

}  // namespace platform::posix
