#pragma once
#include "platform/child_process.hpp"
#include "platform/io_error.hpp"

namespace platform {

// Starting a child process, as a service that code is handed: the client
// launch and the Java probe start their children through it, so a test can
// see what would run, or refuse the start, without changing that code. The
// `Child` it gives is the caller's to wait for, signal and reap.
class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Starts `spec` as `Child::spawn` does (child_process.hpp).
  [[nodiscard]] virtual IoResult<Child> spawn(const ChildSpec& spec) = 0;
};

// The system's spawner: `Child::spawn`. Thread-safe.
ProcessSpawner& system_spawner();

}  // namespace platform
