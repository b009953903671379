#pragma once
#include <memory>
#include <string>

#include "platform/io_error.hpp"

namespace platform {

// A lock that another program holds on a file the way a running Java client
// holds its profile lock through `FileChannel.lock`: a traditional fcntl
// record lock over the whole file (F_SETLK), owned by another process. A
// child process opens the file (creating it when missing, never truncating
// it), locks it and keeps the lock until this object is destroyed, which
// ends and reaps the child.
class ForeignRecordLock {
 public:
  // Fails with the child's error when it could not open or lock the file
  // (a lock already held elsewhere is `contended()`).
  [[nodiscard]] static IoResult<std::unique_ptr<ForeignRecordLock>> hold(const std::string& path);

  ForeignRecordLock(const ForeignRecordLock&) = delete;
  ForeignRecordLock& operator=(const ForeignRecordLock&) = delete;
  ~ForeignRecordLock();

  [[nodiscard]] int pid() const { return pid_; }

 private:
  ForeignRecordLock(int pid, int release_fd) : pid_(pid), release_fd_(release_fd) {}

  int pid_;
  int release_fd_;  // the child holds the lock until this closes
};

}  // namespace platform
