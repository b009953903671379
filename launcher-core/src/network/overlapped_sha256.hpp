#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sha256.hpp"
#include "platform/named_thread.hpp"

// The SHA-256 of a download, computed on a thread of its own while the
// downloading thread goes on receiving and writing, so hashing overlaps the
// transfer instead of adding to it. Bytes are copied into a bounded queue:
// at most 8 MiB wait to be hashed, and `update` waits while the queue is
// full. Without overlap (a producer that never waits for its bytes), or
// when no thread can be started, the bytes are hashed in `update`.
// One producer; not shared between threads.
namespace launcher_core::network {

class OverlappedSha256 {
 public:
  // `overlap` false hashes on the caller's thread and starts none.
  explicit OverlappedSha256(bool overlap = true);
  // Stops the thread; what is still queued is dropped.
  ~OverlappedSha256();
  OverlappedSha256(const OverlappedSha256&) = delete;
  OverlappedSha256& operator=(const OverlappedSha256&) = delete;

  void update(std::string_view bytes);
  // Waits until everything given is hashed; the digest of all of it.
  [[nodiscard]] crypto::Sha256Digest finish();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;   // behind `mutex_`
  std::vector<std::string> spare_;  // hashed buffers for reuse, behind `mutex_`
  std::size_t queued_bytes_ = 0;    // behind `mutex_`
  bool busy_ = false;               // the thread holds a buffer; behind `mutex_`
  bool stopping_ = false;           // behind `mutex_`
  crypto::Sha256 hash_;             // the thread's while it runs
  std::optional<platform::NamedThread> thread_;
};

}  // namespace launcher_core::network
