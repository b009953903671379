/*
 * Controls processes through pidfds, so a signal reaches the process the handle was opened for and
 * never a later process that reuses its pid. ProcessHandle owns one descriptor and closes it when
 * destroyed or assigned over. ended polls that descriptor and signal sends through it.
 * signal_led_group checks /proc to confirm the process leads its group before signalling the whole
 * group. child_process_ids scans /proc for the processes whose parent is a given pid.
 */
#include "platform/process_control.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/posix/pidfd.hpp"

namespace platform {

namespace {

int signal_number(ChildSignal signal) { return signal == ChildSignal::kill ? SIGKILL : SIGTERM; }

}  // namespace

IoResult<std::optional<ProcessHandle>> ProcessHandle::open(std::uint32_t pid) {
  // Pids below 2 give an empty result rather than an error, as does a pid with no process (ESRCH).
  if (pid < 2) return std::optional<ProcessHandle>();
  int fd = posix::pidfd_open(static_cast<pid_t>(pid));
  if (fd < 0) {
    if (errno == ESRCH) return std::optional<ProcessHandle>();
    return std::unexpected(io_error(errno, "pidfd_open", std::to_string(pid)));
  }
  return std::optional<ProcessHandle>(ProcessHandle(fd, pid));
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = other.pid_;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessHandle::ended() const {
  // A pidfd turns readable when its process has ended, zombie or reaped.
  pollfd fd{fd_, POLLIN, 0};
  // A zero timeout makes this a check, not a wait; a poll failure also reads as not ended.
  return ::poll(&fd, 1, 0) > 0;
}

IoResult<void> ProcessHandle::signal(ChildSignal signal) const {
  // ESRCH means the process has already gone, and that counts as success.
  if (posix::pidfd_send_signal(fd_, signal_number(signal)) != 0 && errno != ESRCH) {
    return std::unexpected(io_error(errno, "pidfd_send_signal", std::to_string(pid_)));
  }
  return {};
}

IoResult<void> ProcessHandle::signal_led_group(ChildSignal signal) const {
  // Checked through the handle first: while the process runs, its pid (and
  // so a group id equal to it) cannot name anyone else.
  if (ended()) return {};
  auto stat = read_proc_stat(pid_);
  // Only a process whose group id equals its own pid leads a group; if it does not, or its stat
  // cannot be read, nothing is sent.
  if (!stat || stat->group != pid_) return {};
  // A negative pid makes kill address the whole process group.
  if (::kill(-static_cast<pid_t>(pid_), signal_number(signal)) != 0 && errno != ESRCH) {
    return std::unexpected(io_error(errno, "kill", "process group " + std::to_string(pid_)));
  }
  return {};
}

std::vector<std::uint32_t> child_process_ids(std::uint32_t pid) {
  std::vector<std::uint32_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = ::readdir(proc)) {
    std::string_view name(entry->d_name);
    std::uint32_t candidate = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), candidate);
    // Only names made entirely of digits are process folders; names such as "self" fail the parse
    // and are skipped.
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    if (auto stat = read_proc_stat(candidate); stat && stat->parent_pid == pid) out.push_back(candidate);
  }
  ::closedir(proc);
  // Sorted, so callers get the children in pid order whatever order readdir gave.
  std::ranges::sort(out);
  return out;
}

}  // namespace platform
