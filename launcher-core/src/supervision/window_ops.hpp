#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "supervision/process_ops.hpp"

// The operations on a game client's windows that the stop, the focus and
// the list use, as a table so that tests can give a client windows or
// none. There is no windowing system here: a close request is SIGTERM to
// the identity-checked process (one window closed), nothing can be
// focused, and no client has a title.
namespace launcher_core::supervision {

struct WindowOps {
  // Asks the client `pid` to close, through `ops` and only while it is
  // still the process with `expected` identity; how many windows the
  // request reached.
  std::function<std::uint32_t(const ProcessOps& ops, std::uint32_t pid, const ProcessIdentity& expected)> close_by_pid;
  // Whether the client's main window came to the foreground.
  std::function<bool(std::uint32_t pid)> focus_by_pid;
  // The title of the client's main window; none when it has none, or only
  // white space.
  std::function<std::optional<std::string>(std::uint32_t pid)> title_by_pid;
};

[[nodiscard]] WindowOps system_window_ops();

}  // namespace launcher_core::supervision
