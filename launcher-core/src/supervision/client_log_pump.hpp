#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "supervision/client_log.hpp"

namespace launcher_core::supervision {

// Set by the reaper once the client has ended: from then on a pump reads
// only until the deadline, so a process the client left behind holding the
// pipe cannot keep the instance's end from settling.
class PumpDrain {
 public:
  void start(std::chrono::steady_clock::time_point deadline) {
    deadline_ns_.store(deadline.time_since_epoch().count(), std::memory_order_release);
  }
  // None until `start`.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> deadline() const {
    auto ns = deadline_ns_.load(std::memory_order_acquire);
    if (ns == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ns));
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> deadline_ns_{0};
};

// Everything one pump works with.
struct PumpInputs {
  std::unique_ptr<platform::ChildPipe> pipe;  // none: the pump does nothing
  std::shared_ptr<LockedClientLog> log;
  std::shared_ptr<LogTail> tail;
  std::shared_ptr<const PumpDrain> drain;
  std::string instance_id;
  // The clock the drain deadline was set on.
  const platform::Clock& clock;
};

// The body of a pump thread: cuts the pipe into lines (at most 65,536 bytes
// kept with the newline, the rest dropped and the line marked
// "[...truncated]"), decodes and redacts each, appends it to the client
// log (a failure is logged and the pump goes on) and pushes it to the tail.
// Ends at the end of the stream, a read failure, or the drain deadline.
void client_log_pump(PumpInputs inputs);

}  // namespace launcher_core::supervision
