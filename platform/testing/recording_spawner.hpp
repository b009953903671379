#pragma once
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/process_spawner.hpp"

namespace platform {

// A spawner for tests: keeps every spec it is asked to start, then either
// refuses with the error it was given (nothing starts) or starts the child
// for real. Thread-safe.
class RecordingSpawner final : public ProcessSpawner {
 public:
  // Every later start fails with `error`; none: they start again.
  void refuse(std::optional<IoError> error) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error);
  }

  IoResult<Child> spawn(const ChildSpec& spec) override {
    {
      std::lock_guard lock(mutex_);
      specs_.push_back(spec);
      if (refusal_) return std::unexpected(*refusal_);
    }
    return system_spawner().spawn(spec);
  }

  [[nodiscard]] std::vector<ChildSpec> specs() const {
    std::lock_guard lock(mutex_);
    return specs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ChildSpec> specs_;
  std::optional<IoError> refusal_;
};

}  // namespace platform
