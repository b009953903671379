/*
 * Runs blocking jobs on named threads that are started on demand, up to `max_threads`. A thread
 * exits after sitting idle for `keep_alive`, and shutdown makes all threads exit. All shared
 * counts and lists are guarded by `mutex_`. A thread that exits records its own slot in
 * `finished_`, and the next `submit` or `shutdown` joins it, since a thread cannot join itself.
 * `shutdown` refuses new jobs, drops queued ones, waits for running ones to end and joins every
 * thread.
 */
#include "async/blocking_pool.hpp"

#include <exception>
#include <utility>

namespace launcher_core::async {

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(std::move(options)) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(Job job) {
  std::vector<platform::NamedThread> reaped;
  {
    std::unique_lock lock(mutex_);
    if (shutting_down_) return false;
    reaped = take_finished_locked();
    queue_.push_back(std::move(job));
    // Each idle thread takes one job; start another only when the queue
    // holds more than the idle threads can absorb.
    if (queue_.size() > idle_ && alive_ < options_.max_threads) {
      if (!start_thread_locked() && alive_ == 0) {
        // Nobody will ever run it; hand the failure back rather than hang.
        Job lost = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        // Destroys the job's captured state without holding the mutex, as `run_worker` does.
        lost = nullptr;
        for (auto& t : reaped) (void)t.join();
        return false;
      }
    }
    wake_.notify_one();
  }
  // Exited threads are joined after the mutex is released, so other callers are not held up
  // meanwhile.
  for (auto& t : reaped) (void)t.join();
  return true;
}

bool BlockingPool::start_thread_locked() {
  // The slot exists before the thread does, so the worker knows its own place. The worker first
  // locks `mutex_`, which the caller holds, so the move into `*slot` finishes before the worker
  // can see it.
  auto slot = threads_.emplace(threads_.end());
  auto thread = platform::NamedThread::spawn({options_.thread_name, std::nullopt}, [this, slot] { run_worker(slot); });
  if (!thread) {
    threads_.erase(slot);
    return false;
  }
  *slot = std::move(*thread);
  ++alive_;
  if (alive_ > peak_) peak_ = alive_;
  return true;
}

std::vector<platform::NamedThread> BlockingPool::take_finished_locked() {
  std::vector<platform::NamedThread> out;
  for (auto it : finished_) {
    if (*it) out.push_back(std::move(**it));
    threads_.erase(it);
  }
  finished_.clear();
  return out;
}

void BlockingPool::run_worker(ThreadList::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        std::terminate();
      }
      job = nullptr;  // destroy captured state outside the lock
      lock.lock();
      continue;
    }
    if (shutting_down_) break;
    ++idle_;
    // A timeout with nothing queued makes the thread exit.
    bool woken = wake_.wait_for(lock, options_.keep_alive, [this] { return !queue_.empty() || shutting_down_; });
    --idle_;
    if (!woken) break;
  }
  --alive_;
  // The thread cannot join itself, so it leaves its slot for `take_finished_locked`.
  finished_.push_back(self);
  all_ended_.notify_all();
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  std::vector<platform::NamedThread> reaped;
  {
    std::unique_lock lock(mutex_);
    // Set first, so that `submit` refuses new jobs and idle threads exit once woken.
    shutting_down_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    // Running jobs are not interrupted; this waits for them to finish.
    all_ended_.wait(lock, [this] { return alive_ == 0; });
    reaped = take_finished_locked();
  }
  dropped.clear();
  for (auto& t : reaped) (void)t.join();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

std::size_t BlockingPool::peak_thread_count() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace launcher_core::async
