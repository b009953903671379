#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "instances/monitor_records.hpp"
#include "platform/file_system.hpp"

// The client's readiness acknowledgement, `<ack dir>/<nonce>.ack.json`: read
// by the readiness wait while it waits, and by the reaper once the client
// has ended, so that a client that acknowledged and ended at once counts as
// ready whichever of the two looks first.
namespace launcher_core::supervision {

// What the acknowledgement of one launch must say, and where it lies.
struct AckExpectation {
  std::string ack_dir;
  std::string game;
  std::string channel;
  std::string version;  // the version digest the client was given
  std::string nonce;
};

// Whether a nonce may name the acknowledgement file: non-empty ASCII
// letters, digits, '-' and '_'.
[[nodiscard]] bool nonce_is_file_name(std::string_view nonce);

// The acknowledgement `<ack dir>/<nonce>.ack.json` when it is a readable
// regular file (never through a link, never blocking on a special file) of
// at most 4 KiB holding an `AckPayload`; none otherwise.
inline constexpr std::size_t kAckReadLimit = 4096;
[[nodiscard]] std::optional<instances::AckPayload> ack_read(platform::FileSystem& files, const std::string& ack_dir,
                                                            std::string_view nonce);

// Whether the acknowledgement file is there and says exactly (case
// included) the game, channel, version and nonce of `expected`.
[[nodiscard]] bool ack_matches(platform::FileSystem& files, const AckExpectation& expected);

}  // namespace launcher_core::supervision
