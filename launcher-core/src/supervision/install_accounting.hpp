#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/core_error.hpp"

// What the supervision asks of the install state of a game and channel when
// an instance ends: count a crash toward the crash-loop quarantine, or drop
// the instance's pending launch attempt. A table of operations bound to one
// install store, so the reaper's accounting can be exercised without one.
namespace launcher_core::supervision {

// What counting a crash did.
struct CrashCounted {
  std::size_t crashes = 0;  // crashes of this generation now in the window
  friend bool operator==(const CrashCounted&, const CrashCounted&) = default;
};
struct CrashQuarantined {
  std::uint64_t quarantined_until = 0;  // Unix seconds
  friend bool operator==(const CrashQuarantined&, const CrashQuarantined&) = default;
};
// The channel's active version is not the crashing one (or there is none).
struct CrashIgnored {
  friend bool operator==(const CrashIgnored&, const CrashIgnored&) = default;
};
using CrashOutcome = std::variant<CrashCounted, CrashQuarantined, CrashIgnored>;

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

}  // namespace launcher_core::supervision
