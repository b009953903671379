/*
 * Backs a test-driven folder watch with a non-blocking pipe. `change` writes one byte to the write
 * end, which makes the read end readable to whoever polls the watch, and `take_changes` drains the
 * pipe and reports whether any byte came. The watcher records each folder asked for under the
 * mutex and keeps a pointer to the last watch it made, so a test can trigger it.
 */
#include "platform/testing/manual_folder_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace platform {

ManualFolderWatch::ManualFolderWatch() {
  std::array<int, 2> ends{};
  // Non-blocking, so `take_changes` can read until EAGAIN instead of blocking on an empty pipe.
  if (::pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  read_end_ = ends[0];
  write_end_ = ends[1];
}

ManualFolderWatch::~ManualFolderWatch() {
  ::close(read_end_);
  ::close(write_end_);
}

IoResult<bool> ManualFolderWatch::take_changes() {
  std::array<char, 64> buffer{};
  bool changed = false;
  for (;;) {
    const ssize_t got = ::read(read_end_, buffer.data(), buffer.size());
    if (got > 0) {
      changed = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is empty and ends the drain; any other error is reported.
    if (got < 0 && errno != EAGAIN) return std::unexpected(io_error(errno, "read", "manual folder watch"));
    return changed;
  }
}

void ManualFolderWatch::change() {
  const char byte = 1;
  (void)!::write(write_end_, &byte, 1);
}

FolderWatcher ManualFolderWatcher::watcher() {
  return [this](const std::string& folder) -> IoResult<std::unique_ptr<FolderWatch>> {
    std::lock_guard lock(mutex_);
    folders_.push_back(folder);
    // The folder is recorded before the refusal check, so `folders()` also lists refused requests.
    if (refuse) return std::unexpected(io_error(ENOSPC, "inotify_add_watch", folder));
    auto watch = std::make_unique<ManualFolderWatch>();
    last_ = watch.get();
    return watch;
  };
}

bool ManualFolderWatcher::change() {
  std::lock_guard lock(mutex_);
  if (last_ == nullptr) return false;
  last_->change();
  return true;
}

std::vector<std::string> ManualFolderWatcher::folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

}  // namespace platform
