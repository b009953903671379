#pragma once
// Handler doubles that count their calls and can be held at their start,
// for tests that must show a handler ran once, never, or is still running.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace owner_test {

// Counts calls; while closed, each call waits until the gate opens.
class HandlerGate {
 public:
  explicit HandlerGate(bool open = true) : open_(open) {}

  void pass() {
    calls_.fetch_add(1);
    std::unique_lock lock(mutex_);
    entered_ += 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `n` calls have started.
  void wait_entered(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  [[nodiscard]] int calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_;
};

}  // namespace owner_test
