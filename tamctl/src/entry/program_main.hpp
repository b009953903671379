#pragma once
#include <string>
#include <vector>

namespace tamctl::entry {

// The dispatch thread's name and stack. The async main and every operator
// tool run on this thread, so it gets a generous stack rather than the
// platform default.
inline constexpr const char* kDispatchThreadName = "tamctl-dispatch";
inline constexpr std::size_t kDispatchStackBytes = 16 * 1024 * 1024;

// Runs the whole program off the main thread: starts the dispatch thread,
// waits for it, and returns the process exit code (0 after a normal end,
// 101 when the thread could not start or failed). Roles that end with
// another code end the process from the dispatch thread directly.
[[nodiscard]] int program_main(std::vector<std::string> args);

}  // namespace tamctl::entry
