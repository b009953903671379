/*
 * Queries a path with stat, which follows symbolic links: either as a plain regular-file test that
 * turns any failure into false, or as EntryInfo with errors reported.
 */
#include "platform/regular_file_at.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/unique_fd.hpp"

namespace platform {

bool is_regular_file_at(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

IoResult<EntryInfo> entry_info_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error(errno, "stat", path));
  return posix::entry_info_from_stat(st);
}

}  // namespace platform
