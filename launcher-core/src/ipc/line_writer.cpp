/*
 * Spells the two IpcError texts for a line write that timed out or failed.
 */
#include "ipc/line_writer.hpp"

#include <fmt/format.h>

#include "ipc/duration_text.hpp"

namespace launcher_core::ipc {

CoreError write_timed_out(std::chrono::nanoseconds timeout) {
  // With the default timeout, the duration reads "5s".
  return ipc_error(fmt::format("IPC write timed out after {}; peer treated as disconnected", duration_text(timeout)));
}

CoreError write_failed(const std::string& reason) { return ipc_error(fmt::format("IPC write failed: {}", reason)); }

}  // namespace launcher_core::ipc
