#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/file_system.hpp"
#include "platform/posix/unique_fd.hpp"

namespace platform::posix {
namespace {

// Attempts to lock a file that was replaced between our open and our lock.
// Each attempt needs someone else to delete or swap the file in that short
// window, so a few are plenty; more would hide a peer that does it on
// purpose.
constexpr int kReplacedAttempts = 5;

// The two lock families a file may be locked with. They do not see each
// other: a flock neither blocks nor is blocked by an fcntl record lock.
enum class Family : std::uint8_t {
  flock,
  // fcntl record locks owned by the open file description, not the process,
  // so that no other close of the file in this process drops them.
  open_file_description,
};

class PosixFileLock final : public FileLock {
 public:
  // `held` is the handle's own stat, taken when the lock was.
  PosixFileLock(UniqueFd file, std::string path, const struct stat& held, Family family)
      : file_(std::move(file)),
        path_(std::move(path)),
        held_dev_(held.st_dev),
        held_ino_(held.st_ino),
        family_(family) {}

  IoResult<void> release() override {
    if (family_ == Family::flock) {
      if (::flock(file_.get(), LOCK_UN) != 0) return std::unexpected(io_error(errno, "unlock", path_));
      return {};
    }
    struct flock whole = whole_file(F_UNLCK);
    if (::fcntl(file_.get(), F_OFD_SETLK, &whole) != 0) return std::unexpected(io_error(errno, "unlock", path_));
    return {};
  }

  IoResult<bool> still_at_path() override {
    // The handle's device and inode cannot change while it is open: only
    // the path is looked at again (the owner does this every 50 ms).
    struct stat named;
    // Resolved from the path, as the next process to take the lock will
    // resolve it, not through the directory handle we locked in: a data root
    // moved away and made anew leaves our lock on a file nobody else opens.
    if (::fstatat(AT_FDCWD, path_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return std::unexpected(io_error(errno, "stat", path_));
    }
    return held_dev_ == named.st_dev && held_ino_ == named.st_ino;
  }

  const std::string& path() const override { return path_; }

  // Offset 0 and length 0: every byte the file has or will ever have, which
  // overlaps any range another program locks.
  static struct flock whole_file(short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    return whole;
  }

 private:
  UniqueFd file_;
  std::string path_;
  dev_t held_dev_;
  ino_t held_ino_;
  Family family_;
};

struct LockRequest {
  Family family = Family::flock;
  LockMode mode = LockMode::exclusive;
  LockWait wait = LockWait::wait;
  LockCreate create = LockCreate::create;
};

// Takes the lock on an open handle, retrying a wait a signal cut short.
int lock_handle(int fd, const LockRequest& request) {
  int rc;
  if (request.family == Family::flock) {
    const int op =
        (request.mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | (request.wait == LockWait::no_wait ? LOCK_NB : 0);
    do {
      rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
  }
  struct flock whole = PosixFileLock::whole_file(request.mode == LockMode::exclusive ? F_WRLCK : F_RDLCK);
  const int cmd = request.wait == LockWait::no_wait ? F_OFD_SETLK : F_OFD_SETLKW;
  do {
    rc = ::fcntl(fd, cmd, &whole);
  } while (rc != 0 && errno == EINTR);
  // A conflicting record lock may be reported as EACCES as well as EAGAIN;
  // both mean a lock held elsewhere.
  if (rc != 0 && errno == EACCES) errno = EAGAIN;
  return rc;
}

IoResult<std::unique_ptr<FileLock>> lock_named_file(int dir_fd, const std::string& dir_path, std::string_view name,
                                                    const LockRequest& request) {
  const std::string n(name);
  const std::string path = (!dir_path.empty() && dir_path.back() == '/') ? dir_path + n : dir_path + "/" + n;

  for (int attempt = 0; attempt < kReplacedAttempts; ++attempt) {
    // Read-only is enough for flock and lets us lock files we may not write;
    // an exclusive record lock needs a handle open for writing. O_NONBLOCK
    // keeps a FIFO planted under the name from blocking the open; the fstat
    // below then refuses it.
    const bool writes = request.family == Family::open_file_description && request.mode == LockMode::exclusive;
    int flags = (writes ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (request.create == LockCreate::create) flags |= O_CREAT;
    int fd = ::openat(dir_fd, n.c_str(), flags, static_cast<mode_t>(kPrivateFileMode));
    if (fd < 0) return std::unexpected(open_error(errno, "open", path));
    UniqueFd file(fd);

    struct stat st;
    if (::fstat(file.get(), &st) != 0) return std::unexpected(io_error(errno, "stat", path));
    if (!S_ISREG(st.st_mode)) return std::unexpected(io_refusal(EINVAL, "open", path, "not a regular file"));
    // A second name means someone linked another file here: the lock would
    // be taken on that file's inode, which its own users know nothing of.
    if (st.st_nlink > 1) {
      return std::unexpected(io_refusal(EMLINK, "open", path, "has more than one name (a hard link)"));
    }

    if (lock_handle(file.get(), request) != 0) return std::unexpected(io_error(errno, "lock", path));

    // The name may have been unlinked or replaced between the open and the
    // lock; a lock on an orphaned inode excludes nobody, so start over.
    struct stat named;
    if (::fstatat(dir_fd, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(io_error(errno, "stat", path));
    }
    if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) continue;

    return std::make_unique<PosixFileLock>(std::move(file), path, st, request.family);
  }
  return std::unexpected(io_refusal(ESTALE, "lock", path, "the file kept being replaced while it was locked"));
}

}  // namespace

IoResult<std::unique_ptr<FileLock>> lock_file_at(int dir_fd, const std::string& dir_path, std::string_view name,
                                                 LockMode mode, LockWait wait, LockCreate create) {
  return lock_named_file(dir_fd, dir_path, name, {Family::flock, mode, wait, create});
}

IoResult<std::unique_ptr<FileLock>> record_lock_file_at(int dir_fd, const std::string& dir_path, std::string_view name,
                                                        LockCreate create) {
  return lock_named_file(dir_fd, dir_path, name,
                         {Family::open_file_description, LockMode::exclusive, LockWait::no_wait, create});
}

}  // namespace platform::posix
