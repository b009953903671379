#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/ipc_info.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// How a client finds the owner: the discovery record "owner-ipc.json" in
// the data root, read afresh on every call (nothing is cached: an owner may
// replace the file at any moment).
namespace launcher_core::owner_client {

using discovery::IpcInfo;
using protocol::CoreError;

// The IPC protocol this client speaks.
inline constexpr std::uint32_t kClientProtocolVersion = 1;

// Where the discovery record and the lock file lie: the data root joined
// with the name.
[[nodiscard]] std::string data_root_child(const std::string& data_root, std::string_view name);

// Reads and checks the discovery record. The file is read like every file
// another process wrote: a link or anything but a regular file is refused
// without reading, the read is bounded, and a file that is not the user's
// own or that group or others may read is refused (its token could have
// been planted or read by someone else).
//   absent (or the root missing): IpcError "No active core owner found
//     (missing <root>/owner-ipc.json)"
//   refused: IpcError "owner discovery at <path> refused: <reason>"
//   not one IpcInfo document: IpcError "owner discovery at <path> is not
//     yet valid JSON: <reader text>" (a half-written file takes this path)
//   another flavor: InvalidArgument {"discovery", "owner flavor mismatch:
//     discovery advertises '<theirs>', expected '<ours>'"}
//   another protocol: InvalidArgument {"discovery", "unsupported IPC
//     protocol <theirs> (this client speaks 1)"}
// The flavor is checked before the protocol.
[[nodiscard]] std::expected<IpcInfo, CoreError> discover_owner(platform::FileSystem& fs, const std::string& data_root,
                                                               std::string_view expected_flavor);

// The diagnostic that ends a readiness wait that timed out, one line:
// "<publication>; <discovery file>; <lock file> (<last failure>)", from a
// fresh look at the data root. A discovery file this client refuses is
// reported as such ("a discovery record is there but this client refuses
// it; owner-ipc.json refused (<why>)"), never as one nobody published. The discovery file is read generically
// (endpoint, epoch and pid shown as "?" when missing or of another type).
[[nodiscard]] std::string describe_discovery_state(platform::FileSystem& fs, const std::string& data_root,
                                                   bool published, const std::optional<std::string>& last_failure);

// Whether an owner's refusal reason says it admits only
// "self_update_activation_status" (it contains "readiness-only").
[[nodiscard]] bool is_readiness_only_error(std::string_view reason);

}  // namespace launcher_core::owner_client
