#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "protocol/games_contract.hpp"
#include "supervision/instance_registration.hpp"
#include "supervision/readiness_ack.hpp"
#include "supervision/supervisor.hpp"

// The last stage of a launch: waiting until the started client proves it
// came up (its acknowledgement file, or staying alive and unchanged past
// the implicit delay), then confirming the launch attempt and marking the
// instance running; or, when the client ends first, the deadline passes or
// the confirmation fails, ending it and saying why. A failure is reported
// only once the reaper confirmed the end; otherwise it is
// `UnresolvedTermination`, and the launch keeps its claims.
namespace launcher_core::supervision {

// What the spawn hands the wait.
struct ReadinessTarget {
  const protocol::LaunchRequest& request;
  std::string version_digest;  // what the client must acknowledge
  std::string instance_id;
  std::int64_t started_at = 0;
  std::uint32_t pid = 0;
  ProcessIdentity identity;
  std::string nonce;
  std::string ack_dir;
  LaunchFlags flags;
};

// Blocks the launching thread until the outcome is known; the response, or
// the failure after the teardown.
[[nodiscard]] std::expected<protocol::LaunchResponse, protocol::CoreError> supervisor_wait_ready(
    Supervisor& supervisor, const ReadinessTarget& target);

// Asks the reaper to record a stop, ends the client's tree, abandons the
// attempt and waits for the end: `failure` once it came, else
// `UnresolvedTermination` {id, "<failure>;<refusal> child teardown
// unconfirmed"}.
[[nodiscard]] protocol::CoreError launch_teardown(Supervisor& supervisor, const InstallAccounting& accounting,
                                                  const ReadinessTarget& target, protocol::CoreError failure);

// ": " and the tail's words joined by single spaces, cut to `budget` bytes
// at a character boundary ("…" added when cut); empty for a blank tail.
[[nodiscard]] std::string log_excerpt(std::string_view tail, std::size_t budget);

// How marking an instance running went.
enum class RunningMark : std::uint8_t {
  running,  // it was "starting" and is "running" now
  absent,   // the registry does not hold it: nothing changed
  ended,    // it is no longer "starting" (it ended meanwhile): nothing changed
};
// "starting" becomes "running" only by a compare-and-set under the owner
// state lock, so the reaper's terminal status is never overwritten; the
// record file is written after the lock is let go, its failure ignored.
// An end given while that write was under way is written again after it,
// so the file never says "running" for an instance that has ended.
[[nodiscard]] std::expected<RunningMark, protocol::CoreError> instance_mark_running(Supervisor& supervisor,
                                                                                    std::string_view instance_id);

}  // namespace launcher_core::supervision
