#pragma once
#include <expected>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::launcher_generations {

// Makes a staged or placed generation durable before it is renamed or
// pointed at, with the one tree sync (platform/directory_tree.hpp
// `sync_tree`): every file beneath `tree` is opened for reading and synced
// (a read-only handle syncs as well, so a sealed tree syncs too), and
// every directory is synced so that the names in it last. A link anywhere
// is refused (`InvalidArgument` "staged tree holds a link at {}"); `Io`
// "staged tree read failed at {}: {}", "staged tree entry failed: {}",
// "staged file open failed at {}: {}", "staged file sync failed at {}: {}",
// "staged directory sync failed at {}: {}".
[[nodiscard]] std::expected<void, protocol::CoreError> staged_tree_sync(platform::Directory& tree);

}  // namespace launcher_core::launcher_generations
