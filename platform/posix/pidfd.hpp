#pragma once
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

// Private to the POSIX implementation. The pidfd calls go through syscall():
// glibc 2.36's <sys/pidfd.h> declares them without C linkage, so C++ code
// cannot link against them.
namespace platform::posix {

// A descriptor that refers to the process `pid` names now, or -1 (errno).
inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

// Signals exactly the process the pidfd refers to, never one that reused
// its pid; 0 or -1 (errno).
inline int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace platform::posix
