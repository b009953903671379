#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/posix/unique_fd.hpp"

namespace platform::posix {
namespace {

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  IoResult<std::size_t> write(std::string_view bytes) override {
    if (!fd_.valid()) return std::unexpected(io_error(EBADF, "write", path_));
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(io_error(errno, "write", path_));
    return static_cast<std::size_t>(n);
  }

  IoResult<void> sync() override {
    if (!fd_.valid()) return std::unexpected(io_error(EBADF, "fsync", path_));
    // Not retried on failure: after a failed fsync the kernel may already
    // have dropped the dirty pages, so a second call could succeed while the
    // data is gone.
    if (::fsync(fd_.get()) != 0) return std::unexpected(io_error(errno, "fsync", path_));
    return {};
  }

  IoResult<void> close() override {
    if (!fd_.valid()) return {};
    int rc = ::close(fd_.release());
    if (rc != 0 && errno != EINTR) return std::unexpected(io_error(errno, "close", path_));
    return {};
  }

  const std::string& path() const override { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

class PosixDirectory final : public Directory {
 public:
  PosixDirectory(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  IoResult<std::unique_ptr<Directory>> open_dir(std::string_view name) override {
    if (auto bad = check_name("open directory", name)) return std::unexpected(*bad);
    std::string n(name);
    int fd = ::openat(fd_.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int code = errno;
      // With O_DIRECTORY a link is reported as ENOTDIR; say what it is.
      struct stat st;
      if (code == ENOTDIR && ::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        code = ELOOP;
      }
      return std::unexpected(open_error(code, "open directory", child_path(name)));
    }
    return make_directory(UniqueFd(fd), child_path(name));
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
    // Read one byte past the limit to tell "exactly the limit" from "more";
    // the size from fstat is only a hint, since the file may still grow.
    const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    content.bytes.resize(std::min<std::size_t>(cap, hint + 1));
    std::size_t used = 0;
    for (;;) {
      if (used == content.bytes.size()) {
        if (used >= cap) break;
        content.bytes.resize(std::min<std::size_t>(cap, std::max<std::size_t>(used * 2, 4096)));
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
      return std::unexpected(
          io_refusal(EFBIG, "read", full, fmt::format("larger than the limit of {} bytes", limit)));
    }
    content.bytes.resize(used);
    return content;
  }

  IoResult<std::unique_ptr<WritableFile>> create_file(std::string_view name, FileMode mode) override {
    if (auto bad = check_name("create", name)) return std::unexpected(*bad);
    std::string n(name);
    int fd = ::openat(fd_.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(open_error(errno, "create", child_path(name)));
    return std::make_unique<PosixWritableFile>(UniqueFd(fd), child_path(name));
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
      return std::unexpected(
          io_error(errno, "rename", fmt::format("{} to {}", child_path(from), child_path(to))));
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

  IoResult<std::vector<std::string>> list() override {
    // fdopendir takes over the descriptor it is given, so give it a fresh
    // one at offset 0 rather than this handle's own.
    int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno, "list", path_));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      int code = errno;
      ::close(fd);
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
    ::closedir(dir);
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

  IoResult<std::unique_ptr<FileLock>> lock_file(std::string_view name, LockMode mode, LockWait wait,
                                                LockCreate create) override {
    if (auto bad = check_name("lock", name)) return std::unexpected(*bad);
    return lock_file_at(fd_.get(), path_, name, mode, wait, create);
  }

 private:
  std::optional<IoError> check_name(std::string_view op, std::string_view name) const {
    if (is_valid_entry_name(name)) return std::nullopt;
    return io_refusal(EINVAL, op, child_path(name), "not a single path component");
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
