#include "platform/testing/foreign_record_lock.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// The child's part: only calls that are safe after a fork of a process with
// threads. Reports 0 or the failing errno on `status_fd`, then holds the
// lock until `release_fd` reaches its end.
[[noreturn]] void hold_in_child(const char* path, int status_fd, int release_fd) {
  // Every other descriptor goes, the other ends of both pipes and those of
  // other holders included: the parent's close must be the last one for
  // the release pipe to end.
  const unsigned lo = static_cast<unsigned>(std::min(status_fd, release_fd));
  const unsigned hi = static_cast<unsigned>(std::max(status_fd, release_fd));
  if (lo > 3) ::close_range(3, lo - 1, 0);
  if (hi > lo + 1) ::close_range(lo + 1, hi - 1, 0);
  ::close_range(hi + 1, ~0U, 0);
  int result = 0;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    result = errno;
  } else {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // what a JVM asks for when told Long.MAX_VALUE bytes
    // A conflicting lock may be reported as EACCES as well as EAGAIN.
    if (::fcntl(fd, F_SETLK, &whole) != 0) result = errno == EACCES ? EAGAIN : errno;
  }
  (void)!::write(status_fd, &result, sizeof result);
  if (result == 0) {
    char byte;
    for (;;) {
      const ssize_t got = ::read(release_fd, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
  }
  ::_exit(0);
}

}  // namespace

IoResult<std::unique_ptr<ForeignRecordLock>> ForeignRecordLock::hold(const std::string& path) {
  int status[2];
  int release[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return std::unexpected(io_error(errno, "pipe", path));
  if (::pipe2(release, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(status[0]);
    ::close(status[1]);
    return std::unexpected(io_error(code, "pipe", path));
  }
  const pid_t pid = ::fork();
  if (pid == 0) hold_in_child(path.c_str(), status[1], release[0]);
  const int fork_error = errno;
  ::close(status[1]);
  ::close(release[0]);
  if (pid < 0) {
    ::close(status[0]);
    ::close(release[1]);
    return std::unexpected(io_error(fork_error, "fork", path));
  }
  int result = EIO;
  ssize_t got;
  do {
    got = ::read(status[0], &result, sizeof result);
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got != static_cast<ssize_t>(sizeof result) || result != 0) {
    ::close(release[1]);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(io_error(got == static_cast<ssize_t>(sizeof result) ? result : EIO, "lock", path));
  }
  return std::unique_ptr<ForeignRecordLock>(new ForeignRecordLock(pid, release[1]));
}

ForeignRecordLock::~ForeignRecordLock() {
  ::close(release_fd_);
  int ignored;
  while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
