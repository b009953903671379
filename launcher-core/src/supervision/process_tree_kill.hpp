#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "instances/process_identity_record.hpp"
#include "platform/clock.hpp"
#include "supervision/process_ops.hpp"

namespace launcher_core::supervision {

// Ends the process `pid` and its descendants, only after proving through an
// open handle that it is still the process with `expected` identity. A pid
// that names no process is success (nothing to signal); pid 0 or 1, a handle
// that cannot be opened and a changed identity are refused with a text.
// Takes no lock. `sweep_pause` is the pause between descendant passes,
// slept on `clock`.
[[nodiscard]] std::expected<void, std::string> process_tree_kill(
    const ProcessOps& ops, std::uint32_t pid, const ProcessIdentity& expected, bool force, platform::Clock& clock,
    std::chrono::milliseconds sweep_pause = std::chrono::milliseconds(20));

}  // namespace launcher_core::supervision
