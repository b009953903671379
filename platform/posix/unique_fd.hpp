#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.hpp"

// Private to the POSIX implementation: descriptor ownership and the
// conversions that every POSIX file of the layer shares.
namespace platform::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    // close() is not retried on EINTR: on Linux the descriptor is gone
    // either way, and retrying could close a descriptor reused by another
    // thread.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline EntryInfo entry_info_from_stat(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = st.st_nlink > 1 ? EntryKind::hard_link : EntryKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::symlink;
  } else {
    info.kind = EntryKind::special;
  }
  info.mode = static_cast<FileMode>(st.st_mode & 07777);
  info.uid = static_cast<std::uint32_t>(st.st_uid);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.nlink = static_cast<std::uint64_t>(st.st_nlink);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.modified_unix_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return info;
}

// An error for an open that used O_NOFOLLOW: ELOOP there means the entry
// itself is a link, which the system words as "too many levels".
inline IoError open_error(int code, std::string_view op, std::string_view path) {
  if (code == ELOOP) return io_refusal(ELOOP, op, path, "is a symbolic link");
  return io_error(code, op, path);
}

std::unique_ptr<Directory> make_directory(UniqueFd fd, std::string path);
std::unique_ptr<WritableFile> make_writable_file(UniqueFd fd, std::string path);
std::unique_ptr<OpenFile> make_open_file(UniqueFd fd, std::string path);

IoResult<std::unique_ptr<FileLock>> lock_file_at(int dir_fd, const std::string& dir_path, std::string_view name,
                                                 LockMode mode, LockWait wait, LockCreate create);
IoResult<std::unique_ptr<FileLock>> record_lock_file_at(int dir_fd, const std::string& dir_path, std::string_view name,
                                                        LockCreate create);

}  // namespace platform::posix
