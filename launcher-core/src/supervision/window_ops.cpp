#include "supervision/window_ops.hpp"

namespace launcher_core::supervision {

WindowOps system_window_ops() {
  WindowOps windows;
  windows.close_by_pid = [](const ProcessOps& ops, std::uint32_t pid,
                            const ProcessIdentity& expected) -> std::uint32_t {
    if (pid < 2) return 0;
    auto opened = ops.open(pid);
    if (!opened || !*opened) return 0;
    // Signalled through the handle that passed the identity check, so the
    // request reaches the client or nothing.
    if (!ops.identity_matches(**opened, expected)) return 0;
    ops.terminate(**opened, false);
    return 1;
  };
  windows.focus_by_pid = [](std::uint32_t) { return false; };
  windows.title_by_pid = [](std::uint32_t) { return std::optional<std::string>(); };
  return windows;
}

}  // namespace launcher_core::supervision
