#pragma once
#include <expected>
#include <string>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::owner_life {

inline constexpr std::string_view kDevRuntimesDir = "dev-runtimes";

// Empties the dev runtime cache at every owner start, in production too:
// "<root>/dev-runtimes" goes, a directory with its whole tree, anything
// else (a file, a link) as the entry alone; a link's target is never
// touched, and a link met inside the tree is removed as a link. Nothing to
// do when it is absent. Failures: `Io` "dev runtime cache reset failed: {}"
// and "dev runtime cache inspection failed: {}".
[[nodiscard]] std::expected<void, protocol::CoreError> reset_dev_runtime_cache(platform::FileSystem& fs,
                                                                               const std::string& root);

}  // namespace launcher_core::owner_life
