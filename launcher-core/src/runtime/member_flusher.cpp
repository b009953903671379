/*
 * Runs the sync and close of handed-over member files on a small pool of threads, with a bounded
 * queue between the caller and those threads. `hand_over` numbers each job under the mutex and
 * waits on `room_or_done_` while the queue is full. `run` pops jobs, counts them in `under_way_`,
 * and signals that same variable both when a slot opens and when a flush ends, so `finish` can
 * wait for an empty queue with nothing under way. Failures are kept by sequence number, so the
 * lowest-numbered one is reported whatever order the threads finish in.
 */
#include "runtime/member_flusher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace launcher_core::runtime {

// At least one member waits, or none could ever be handed over.
MemberFlusher::MemberFlusher(unsigned threads, std::size_t most_pending)
    : most_pending_(std::max<std::size_t>(most_pending, 1)) {
  for (unsigned t = 0; t < threads; ++t) {
    auto thread = platform::NamedThread::spawn({"member-flush", std::nullopt}, [this] { run(); });
    // Fewer threads only means fewer flushes at once; none, that each is
    // done in line.
    if (!thread) break;
    threads_.push_back(std::move(*thread));
  }
}

// The waiting jobs are moved out under the lock, and `dropped` is destroyed only after every
// thread is joined, outside the lock.
MemberFlusher::~MemberFlusher() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    // `run` returns only when the queue is empty, and the queue is emptied here, so each thread
    // finishes the job it holds and then exits.
    stopping_ = true;
    dropped.swap(waiting_);
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) (void)thread.join();
}

void MemberFlusher::hand_over(std::unique_ptr<platform::WritableFile> file, std::string name) {
  std::unique_lock lock(mutex_);
  // The sequence number is taken under the lock even for an inline flush, so failure order always
  // follows hand-over order.
  Job job{next_sequence_++, std::move(file), std::move(name)};
  // With no threads, nothing would drain `waiting_`, so the flush runs here. The lock is released
  // first because `record_failure` takes it.
  if (threads_.empty()) {
    lock.unlock();
    flush_one(std::move(job));
    return;
  }
  // Blocks while `most_pending_` jobs already wait. For example, with `most_pending_` at 1 and one
  // job queued, the caller waits until a thread pops that job.
  room_or_done_.wait(lock, [this] { return waiting_.size() < most_pending_; });
  waiting_.push_back(std::move(job));
  lock.unlock();
  work_ready_.notify_one();
}

bool MemberFlusher::failed() const {
  std::lock_guard lock(mutex_);
  return first_failure_.has_value();
}

std::expected<void, protocol::CoreError> MemberFlusher::finish() {
  std::unique_lock lock(mutex_);
  // With no threads, `waiting_` stays empty and `under_way_` stays zero, so this returns at once;
  // the inline flushes have already run.
  room_or_done_.wait(lock, [this] { return waiting_.empty() && under_way_ == 0; });
  if (first_failure_) return std::unexpected(first_failure_->second);
  return {};
}

std::expected<void, protocol::CoreError> MemberFlusher::finish_after(protocol::CoreError failure) {
  // A flush failure is returned in place of `failure`; `failure` comes back only when every flush
  // succeeded.
  if (auto flushed = finish(); !flushed) return flushed;
  return std::unexpected(std::move(failure));
}

void MemberFlusher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // The queue can be empty here only when `stopping_` is set. While jobs remain queued, a thread
    // keeps taking them.
    if (waiting_.empty()) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++under_way_;
    lock.unlock();
    // A slot has opened, so a blocked `hand_over` may proceed.
    room_or_done_.notify_all();
    flush_one(std::move(job));
    lock.lock();
    --under_way_;
    // With the count lowered, `finish` may now see nothing under way.
    room_or_done_.notify_all();
  }
}

void MemberFlusher::flush_one(Job job) {
  // Returning on a failed sync skips the close, so each job records at most one failure.
  if (auto synced = job.file->sync(); !synced) {
    record_failure(job.sequence, protocol::CoreError(protocol::CoreError::Io{fmt::format(
                                     "staged member sync failed for {}: {}", job.name, synced.error().message())}));
    return;
  }
  if (auto closed = job.file->close(); !closed) {
    record_failure(job.sequence, protocol::CoreError(protocol::CoreError::Io{
                                     fmt::format("staged member write failed: {}", closed.error().message())}));
  }
}

void MemberFlusher::record_failure(std::uint64_t sequence, protocol::CoreError failure) {
  std::lock_guard lock(mutex_);
  // Keeps the lowest sequence. For example, if job 5 fails and then job 3 fails, job 3 replaces
  // job 5; a later failure of job 7 is ignored.
  if (!first_failure_ || sequence < first_failure_->first) first_failure_.emplace(sequence, std::move(failure));
}

}  // namespace launcher_core::runtime
