#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "install/install_store.hpp"
#include "install/launch_attempts.hpp"
#include "protocol/core_error.hpp"

// What the supervision asks of the install state of a game and channel when
// an instance ends: count a crash toward the crash-loop quarantine, or drop
// the instance's pending launch attempt. A table of operations bound to one
// install store, so the reaper's accounting can be exercised without one.
namespace launcher_core::supervision {

using install::CrashCounted;  // crashes of this generation now in the window
using install::CrashIgnored;  // the channel's active version is not the crashing one
using install::CrashOutcome;
using install::CrashQuarantined;  // the digest quarantined until a Unix time

struct InstallAccounting {
  // (game, channel, version digest, generation, now in Unix seconds).
  std::function<std::expected<CrashOutcome, protocol::CoreError>(std::string_view, std::string_view, std::string_view,
                                                                 std::uint64_t, std::uint64_t)>
      record_crash;
  // (game, channel, instance id); takes the channel lock itself. Callers
  // ignore its outcome.
  std::function<std::expected<void, protocol::CoreError>(std::string_view, std::string_view, std::string_view)>
      abandon_attempt_locked;
};

// The install state's `record_crash` and `install_abandon_attempt_locked`
// over `store`.
[[nodiscard]] InstallAccounting install_accounting_over(const install::InstallStore& store);

}  // namespace launcher_core::supervision
