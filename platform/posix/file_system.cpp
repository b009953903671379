/*
 * Implements the POSIX side of the file-system layer: checks that a name is a single path
 * component, joins names onto directory paths, writes and reads whole buffers while retrying
 * interrupted calls, creates directory chains and asks for the working directory. read_all is
 * built on read_up_to and asks for one byte past its limit, so a file that is too long can be told
 * apart from one that is exactly at the limit. Failures from the system carry errno through
 * io_error. Refusals by this code's own rules carry an explanation through io_refusal.
 */
#include "platform/file_system.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/posix/unique_fd.hpp"

namespace platform {

bool is_valid_entry_name(std::string_view name) {
  // An empty name, "." and ".." would name the directory itself or its parent, and a slash or NUL
  // would split or cut the name, so all of these are rejected.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string Directory::child_path(std::string_view name) const {
  const std::string& base = path();
  // A base ending in a slash, such as "/", gives "/name" rather than "//name"; any other base gets
  // one slash, so "a/b" and "x" give "a/b/x", and an empty base gives "/x".
  if (!base.empty() && base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

IoResult<void> write_all(WritableFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = file.write(bytes);
    if (!written) {
      if (written.error().interrupted()) continue;
      return std::unexpected(written.error());
    }
    if (*written == 0) {
      // A write that accepts nothing would loop forever.
      return std::unexpected(io_refusal(EIO, "write", file.path(), "write accepted no bytes"));
    }
    // Drops the accepted bytes so a short write resumes where it stopped: of 10 bytes with 4
    // accepted, the next call gets the last 6.
    bytes.remove_prefix(*written);
  }
  return {};
}

IoResult<std::string> read_up_to(OpenFile& file, std::size_t count) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::string bytes;
  std::size_t used = 0;
  while (used < count) {
    // Grows the buffer only when it is full, by the larger of 64 KiB and what it already holds,
    // never past count; for a count of 200 KiB the sizes go 64, 128, then 200 KiB.
    if (used == bytes.size()) bytes.resize(std::min(count, used + std::max(kChunk, used)));
    auto got = file.read(std::span<char>(bytes.data() + used, bytes.size() - used));
    if (!got) {
      if (got.error().interrupted()) continue;
      return std::unexpected(got.error());
    }
    // A zero-byte read is end of file; the buffer is then trimmed to what arrived.
    if (*got == 0) break;
    used += *got;
  }
  bytes.resize(used);
  return bytes;
}

IoResult<std::string> read_all(OpenFile& file, std::size_t limit) {
  // One byte past the limit lets a file of exactly limit bytes pass while a longer one is refused;
  // SIZE_MAX gets no extra byte because limit + 1 would wrap to 0.
  auto bytes = read_up_to(file, limit == SIZE_MAX ? limit : limit + 1);
  if (bytes && bytes->size() > limit) {
    return std::unexpected(
        io_refusal(EFBIG, "read", file.path(), fmt::format("larger than the limit of {} bytes", limit)));
  }
  return bytes;
}

namespace {

class PosixFileSystem final : public FileSystem {
 public:
  IoResult<std::unique_ptr<Directory>> open_directory(const std::string& path) override {
    if (path.empty()) return std::unexpected(io_refusal(EINVAL, "open directory", path, "empty path"));
    // O_DIRECTORY makes open fail with ENOTDIR on anything that is not a directory, and O_CLOEXEC
    // keeps the descriptor out of executed programs.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno, "open directory", path));
    return posix::make_directory(posix::UniqueFd(fd), path);
  }

  IoResult<std::size_t> create_directories(const std::string& path, FileMode mode) override {
    if (path.empty()) return std::unexpected(io_refusal(EINVAL, "create directory", path, "empty path"));
    std::size_t created = 0;
    std::size_t pos = 0;
    // Makes each slash-separated prefix in turn: for "/a//b" it tries "/a", then "/a//b", skipping
    // the empty pieces before the first slash and between the doubled ones.
    while (pos <= path.size()) {
      std::size_t slash = path.find('/', pos);
      std::size_t end = slash == std::string::npos ? path.size() : slash;
      if (end > pos) {  // skips the root and doubled slashes
        std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) {
          ++created;
        } else if (errno == EEXIST) {
          // An existing component must be a directory (possibly through a
          // link the operator chose); it is never chmod-ed.
          struct stat st;
          if (::stat(prefix.c_str(), &st) != 0) {
            return std::unexpected(io_error(errno, "stat", prefix));
          }
          if (!S_ISDIR(st.st_mode)) {
            return std::unexpected(io_error(ENOTDIR, "create directory", prefix));
          }
        } else {
          return std::unexpected(io_error(errno, "create directory", prefix));
        }
      }
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    // Counts only the directories this call made, so 0 means every component already existed.
    return created;
  }
};

}  // namespace

FileSystem& posix_file_system() {
  // A single instance for the process, built on first use.
  static PosixFileSystem fs;
  return fs;
}

IoResult<std::string> current_directory() {
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size()) != nullptr) {
      // getcwd leaves a NUL-terminated path in the zero-filled buffer, so the string is cut at the
      // first NUL.
      path.resize(path.find('\0'));
      return path;
    }
    // ERANGE means the buffer was too short, so its size doubles (256, 512, ...) until the path
    // fits; any other errno is returned as an error.
    if (errno != ERANGE) return std::unexpected(io_error(errno, "getcwd", ""));
    path.resize(path.size() * 2);
  }
}

}  // namespace platform
