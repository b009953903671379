#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::discovery {

// The discovery file "<root>/owner-ipc.json": where the owner listens and the
// token a client must present. These are its file mechanics over raw bytes;
// the record itself is ipc_info.hpp.

inline constexpr std::string_view kDiscoveryFileName = "owner-ipc.json";

using protocol::CoreError;

// Writes `bytes` as the discovery file through the durable record write:
// a temporary file "owner-ipc.json.tmp.<uuid>" created 0600 by the creating
// call (so the token is never readable by others, not even for an instant),
// written, synced and renamed over the target, then the root synced. A
// target that is a symbolic link is refused before anything is written, and
// on every failure the temporary file is removed. The root must exist
// (acquire_owner_lock creates it owner-only). Failures are `Io`.
[[nodiscard]] std::expected<void, CoreError> publish_discovery_bytes(platform::FileSystem& fs,
                                                                     const std::string& data_root,
                                                                     std::string_view bytes);

// Reads the discovery file for a client or the owner's own checks. Refuses,
// without reading, a link or anything not a regular file, and after reading
// a file owned by another user or open to group or others: a token someone
// else could have planted or read is not trusted. Bounded at 4 MiB.
[[nodiscard]] platform::IoResult<std::string> read_discovery_bytes(platform::FileSystem& fs,
                                                                   const std::string& data_root);

}  // namespace launcher_core::discovery
