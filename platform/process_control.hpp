#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/io_error.hpp"
#include "platform/process_identity.hpp"

namespace platform {

// A handle on one process that is not (necessarily) our child: a pidfd,
// which keeps referring to the process it was opened on even when that
// process ends and its pid is reused. Signals sent through it can only reach
// that process. Closing the handle releases nothing else.
class ProcessHandle {
 public:
  // Opens a handle on the process `pid` names now; none when there is no
  // such process. pid 0 and 1 are never opened (none).
  [[nodiscard]] static IoResult<std::optional<ProcessHandle>> open(std::uint32_t pid);

  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) noexcept;
  ~ProcessHandle();

  [[nodiscard]] std::uint32_t pid() const { return pid_; }
  // The process has ended (a zombie counts as ended).
  [[nodiscard]] bool ended() const;
  // Sends the signal to exactly this process; one that has ended is not an
  // error.
  [[nodiscard]] IoResult<void> signal(ChildSignal signal) const;
  // Sends the signal to the process group this process leads (its group id
  // equals its pid, as a child started by `Child::spawn` does), while the
  // handle still sees it running; nothing when it leads no group or ended.
  [[nodiscard]] IoResult<void> signal_led_group(ChildSignal signal) const;

 private:
  ProcessHandle(int fd, std::uint32_t pid) : fd_(fd), pid_(pid) {}
  int fd_ = -1;
  std::uint32_t pid_ = 0;
};

// The pids whose parent is `pid` now, ascending; empty when none or when
// the process table cannot be read.
[[nodiscard]] std::vector<std::uint32_t> child_process_ids(std::uint32_t pid);

}  // namespace platform
