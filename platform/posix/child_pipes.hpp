#pragma once
#include <chrono>
#include <memory>

#include "platform/child_process.hpp"
#include "platform/posix/unique_fd.hpp"

// Private to the POSIX implementation: the pipe ends of a child.
namespace platform::posix {

std::unique_ptr<ChildPipe> make_child_pipe(UniqueFd fd);
std::unique_ptr<ChildInput> make_child_input(UniqueFd fd);

// Milliseconds from now until `until` for poll(), rounded up so a wait never
// ends just before its time; 0 once it passed.
int poll_timeout(std::chrono::steady_clock::time_point until);

}  // namespace platform::posix
