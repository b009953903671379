#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_thread.hpp"

namespace launcher_core::async {

struct BlockingPoolOptions {
  // Upper bound on threads running blocking work at once; jobs beyond it
  // wait in arrival order.
  std::size_t max_threads = 512;
  // How long an idle thread waits for another job before it ends.
  std::chrono::milliseconds keep_alive{10'000};
  std::string thread_name = "tamctl-blocking";
};

// A pool for work that blocks (file I/O, hashing, child processes) so that
// it never stalls the runtime's workers. Threads are started on demand, up
// to the bound, and end after sitting idle for `keep_alive`.
//
// Thread-safe. Jobs must not throw: an escaping exception ends the process
// (std::terminate), since nothing could report it to the job's owner.
class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(BlockingPoolOptions options = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Queues `job`. False once shutdown has begun, or when no thread could be
  // started to run it; the job is then destroyed without running.
  [[nodiscard]] bool submit(Job job);

  // Stops intake, destroys the jobs that have not started, and waits for the
  // running ones to end. Idempotent.
  void shutdown();

  // Threads alive now, and the most that were alive at once.
  [[nodiscard]] std::size_t thread_count() const;
  [[nodiscard]] std::size_t peak_thread_count() const;

 private:
  using ThreadList = std::list<std::optional<platform::NamedThread>>;

  void run_worker(ThreadList::iterator self);
  [[nodiscard]] bool start_thread_locked();
  [[nodiscard]] std::vector<platform::NamedThread> take_finished_locked();

  const BlockingPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_ended_;
  std::deque<Job> queue_;
  ThreadList threads_;
  std::vector<ThreadList::iterator> finished_;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
  bool shutting_down_ = false;
};

}  // namespace launcher_core::async
