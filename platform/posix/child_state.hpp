#pragma once
#include <cstdint>
#include <optional>

#include "platform/child_process.hpp"
#include "platform/posix/unique_fd.hpp"

namespace platform {

// What a `Child` holds; private to the POSIX implementation, where
// `run_child` reads the pipes and the pidfd together.
struct Child::State {
  std::uint32_t pid = 0;
  posix::UniqueFd pidfd;
  posix::UniqueFd stdin_end;
  posix::UniqueFd stdout_end;
  posix::UniqueFd stderr_end;
  std::optional<ChildExit> exit;
  bool reaped = false;
};

struct ChildAccess {
  static Child::State& state(Child& child) { return *child.state_; }
};

}  // namespace platform
