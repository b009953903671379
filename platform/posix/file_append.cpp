/*
 * Appends bytes to an entry of a directory given by path, creating the file with mode 0600 when it
 * is absent, and reads an entry's modification time. Both calls first build the path with
 * entry_path, which refuses a name that is not a single entry.
 */
#include "platform/file_append.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.hpp"

namespace platform {

namespace {

IoResult<std::string> entry_path(const std::string& dir_path, std::string_view name) {
  // These checks keep the result exactly one level under dir_path; a NUL would cut the name short
  // once it is passed on as c_str.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected(io_invalid_name("open", name));
  }
  return dir_path + "/" + std::string(name);
}

}  // namespace

IoResult<void> append_to_file(const std::string& dir_path, std::string_view name, std::string_view bytes) {
  auto path = entry_path(dir_path, name);
  if (!path) return std::unexpected(path.error());
  // O_APPEND puts every write at the current end, even with other writers; O_NOFOLLOW makes the
  // open fail on a link as the last part; 0600 applies only when the file is created.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(posix::open_error(errno, "open", *path));
  posix::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error(errno, "fstat", *path));
  // Checked on the opened descriptor, so it is the file actually opened that is judged.
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_refusal(EINVAL, "open", *path, "not a regular file"));
  // Loops over short writes, moving past what was written and retrying on EINTR; empty bytes write
  // nothing but still create the file.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno, "write", *path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Released first so UniqueFd does not close it again; a close error is returned, since close can
  // report a write error held back until then.
  if (::close(file.release()) != 0) return std::unexpected(io_error(errno, "close", *path));
  return {};
}

IoResult<std::chrono::system_clock::time_point> modified_time(const std::string& dir_path, std::string_view name) {
  auto path = entry_path(dir_path, name);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  // lstat reports a link's own time, not its target's.
  if (::lstat(path->c_str(), &st) != 0) return std::unexpected(io_error(errno, "lstat", *path));
  // Example: tv_sec 10 and tv_nsec 500 give 10 s plus 500 ns, cut down to the clock's tick if that
  // is coarser.
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace platform
