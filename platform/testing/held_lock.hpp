#pragma once
#include <string>

#include "platform/file_system.hpp"

namespace platform {

// The owner lock's handle without a file: always held, always at its path,
// for owners run in a test or a fuzz target.
class HeldLock final : public FileLock {
 public:
  IoResult<void> release() override { return {}; }
  IoResult<bool> still_at_path() override { return true; }
  const std::string& path() const override { return path_; }

 private:
  std::string path_ = "owner.lock";
};

}  // namespace platform
