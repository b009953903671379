#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/named_thread.hpp"
#include "protocol/core_error.hpp"

// Flushing the file members of one unpacking while the next ones are
// written. A flush mostly waits for the device; done in line it would
// leave the decoder idle, and several flushes waiting at once let the file
// system commit them together. Only the unpacking's own files use it.
namespace launcher_core::runtime {

class MemberFlusher {
 public:
  // Up to `threads` flushes at once on threads of their own, at most
  // `most_pending` (at least one) more handed over and waiting (`hand_over`
  // blocks beyond that, so the dirty data never runs far ahead of the
  // device). With no thread to be had, every flush is done in `hand_over`
  // itself.
  MemberFlusher(unsigned threads, std::size_t most_pending);
  // Closes without flushing whatever is still waiting, and waits for the
  // flushes under way: no thread outlives the unpacking's staging.
  ~MemberFlusher();
  MemberFlusher(const MemberFlusher&) = delete;
  MemberFlusher& operator=(const MemberFlusher&) = delete;

  // Takes a fully written member file, to be flushed and closed. Failures
  // wait for `finish`, which reports them as a flush in line would have:
  // "staged member sync failed for {name}: {}" when the flush fails,
  // "staged member write failed: {}" when the close does.
  void hand_over(std::unique_ptr<platform::WritableFile> file, std::string name);

  // Whether a flush has failed already, so the unpacking can stop early.
  [[nodiscard]] bool failed() const;

  // Waits for every flush handed over. The failure is that of the member
  // handed over first among those that failed: the one an unpacking that
  // flushed each member before the next would have stopped at.
  [[nodiscard]] std::expected<void, protocol::CoreError> finish();

  // The result of an unpacking that stopped with `failure` (a member that
  // came later than every one handed over): a flush failure of an earlier
  // member comes first, as it would have stopped the unpacking sooner.
  [[nodiscard]] std::expected<void, protocol::CoreError> finish_after(protocol::CoreError failure);

 private:
  struct Job {
    std::uint64_t sequence = 0;
    std::unique_ptr<platform::WritableFile> file;
    std::string name;
  };

  void run();
  void flush_one(Job job);
  void record_failure(std::uint64_t sequence, protocol::CoreError failure);

  const std::size_t most_pending_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable room_or_done_;
  std::deque<Job> waiting_;
  std::size_t under_way_ = 0;
  std::uint64_t next_sequence_ = 0;
  bool stopping_ = false;
  std::optional<std::pair<std::uint64_t, protocol::CoreError>> first_failure_;
  // Last: the threads are joined before the state they use goes away.
  std::vector<platform::NamedThread> threads_;
};

}  // namespace launcher_core::runtime
