/*
 * Moves SHA-256 hashing of a byte stream onto a worker thread: update copies each chunk into a
 * queue under the mutex, run pops and hashes buffers outside it, and finish waits until the queue
 * is drained and no buffer is in hand. One condition variable signals every change: space freed,
 * work queued, stopping.
 */
#include "network/overlapped_sha256.hpp"

namespace launcher_core::network {
namespace {
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
}

OverlappedSha256::OverlappedSha256(bool overlap) {
  if (!overlap) return;
  auto thread = platform::NamedThread::spawn({"sha256", std::nullopt}, [this] { run(); });
  // If the thread cannot start, thread_ stays empty and every later call hashes synchronously.
  if (thread) thread_.emplace(std::move(*thread));
}

OverlappedSha256::~OverlappedSha256() {
  if (!thread_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  (void)thread_->join();
}

void OverlappedSha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!thread_) {
    hash_.update(bytes);
    return;
  }
  std::unique_lock lock(mutex_);
  // An empty queue always accepts, so a chunk larger than 8 MiB still passes; with 6 MiB queued, a
  // 3 MiB chunk waits until at most 5 MiB remain.
  changed_.wait(lock, [&] { return queued_bytes_ == 0 || queued_bytes_ + bytes.size() <= kMaxQueuedBytes; });
  std::string buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  buffer.assign(bytes);  // copied outside the lock: the thread keeps hashing meanwhile
  lock.lock();
  queued_bytes_ += buffer.size();
  queue_.push_back(std::move(buffer));
  lock.unlock();
  changed_.notify_all();
}

crypto::Sha256Digest OverlappedSha256::finish() {
  if (thread_) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }
  return hash_.finish();
}

void OverlappedSha256::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::string buffer = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    hash_.update(buffer);
    lock.lock();
    busy_ = false;
    queued_bytes_ -= buffer.size();
    spare_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

}  // namespace launcher_core::network
