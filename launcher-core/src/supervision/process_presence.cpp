/*
 * Tells whether a pid still names a running process, and reads the process's present identity
 * through the probe.
 */
#include "supervision/process_presence.hpp"

#include "platform/process_control.hpp"

namespace launcher_core::supervision {

ProcessPresence process_presence(std::uint32_t pid) {
  if (pid < 2) return ProcessPresence::gone;
  auto handle = platform::ProcessHandle::open(pid);
  // Only a failed open gives unknown; an open that finds no process, or finds it ended, gives
  // gone.
  if (!handle) return ProcessPresence::unknown;
  if (!*handle || (*handle)->ended()) return ProcessPresence::gone;
  return ProcessPresence::running;
}

std::optional<instances::ProcessIdentity> current_identity(const platform::ProcessProbe& probe, std::uint32_t pid) {
  return probe.capture(pid);
}

}  // namespace launcher_core::supervision
