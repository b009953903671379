/*
 * Wraps descriptors handed out by the directory layer as WritableFile and OpenFile objects that
 * each own their descriptor and path, and share sync_fd for flushing. A writable file can be
 * closed early: after close() every method reports EBADF, except start_writeback, which then does
 * nothing, and close itself, which succeeds again. An open file has no close and makes its calls
 * on the descriptor directly.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.hpp"
#include "platform/posix/unique_fd.hpp"

// The two kinds of file handle the directory layer hands out: a file it
// created for writing, and an existing file it opened.
namespace platform::posix {
namespace {

// Flushes `fd`. Not retried on failure: after a failed fsync the kernel may
// already have dropped the dirty pages, so a second call could succeed while
// the data is gone.
IoResult<void> sync_fd(const UniqueFd& fd, const std::string& path) {
  // After close() this reports EBADF instead of calling fsync.
  if (!fd.valid()) return std::unexpected(io_error(EBADF, "fsync", path));
  if (::fsync(fd.get()) != 0) return std::unexpected(io_error(errno, "fsync", path));
  return {};
}

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  IoResult<std::size_t> write(std::string_view bytes) override {
    if (!fd_.valid()) return std::unexpected(io_error(EBADF, "write", path_));
    // A single write: the count may fall short of bytes.size(), for example 4 of 10, and the
    // caller must write the rest.
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(io_error(errno, "write", path_));
    return static_cast<std::size_t>(n);
  }

  IoResult<void> sync() override { return sync_fd(fd_, path_); }

  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
    // Linux-only: starts writeback of the range without waiting, and its errors are ignored; it
    // makes nothing durable, so sync() is still needed.
    if (fd_.valid()) {
      (void)::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    }
  }

  IoResult<EntryInfo> stat() override {
    if (!fd_.valid()) return std::unexpected(io_error(EBADF, "stat", path_));
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(io_error(errno, "stat", path_));
    return entry_info_from_stat(st);
  }

  IoResult<void> close() override {
    // A second close does nothing and succeeds.
    if (!fd_.valid()) return {};
    // The descriptor is released before the call, so it is never closed twice; EINTR is taken as
    // success, since a retry could close an unrelated descriptor.
    int rc = ::close(fd_.release());
    if (rc != 0 && errno != EINTR) return std::unexpected(io_error(errno, "close", path_));
    return {};
  }

  const std::string& path() const override { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

class PosixOpenFile final : public OpenFile {
 public:
  PosixOpenFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  IoResult<std::size_t> read(std::span<char> buffer) override {
    // A single read: it may return fewer bytes than the buffer holds, and 0 means end of file.
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(io_error(errno, "read", path_));
    return static_cast<std::size_t>(n);
  }

  IoResult<EntryInfo> stat() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(io_error(errno, "stat", path_));
    return entry_info_from_stat(st);
  }

  IoResult<void> sync() override { return sync_fd(fd_, path_); }

  const std::string& path() const override { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

// Takes ownership of fd; the returned object closes it.
std::unique_ptr<WritableFile> make_writable_file(UniqueFd fd, std::string path) {
  return std::make_unique<PosixWritableFile>(std::move(fd), std::move(path));
}

std::unique_ptr<OpenFile> make_open_file(UniqueFd fd, std::string path) {
  return std::make_unique<PosixOpenFile>(std::move(fd), std::move(path));
}

}  // namespace platform::posix
