#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// The one walk over a generation's tree that the inventory, the seal and
// the staged-tree sync share, each with its own words for a failure. Only
// the self-update's own files use it.
namespace launcher_core::launcher_generations::internal {

// Failure texts, as fmt templates: `unreadable` takes the directory and
// the system's reason ("generation read failed at {0}: {1}"), `entry` the
// directory and the failed step's message ("generation seal entry failed:
// {1}").
struct WalkTexts {
  std::string_view unreadable;
  std::string_view entry;
};

// One entry that is not a directory, seen without following a link.
struct WalkEntry {
  platform::Directory& dir;
  const std::string& name;
  const std::string& relative;  // from the walk's root, "/"-separated
  const platform::EntryInfo& info;
};

using WalkVisit = std::function<std::expected<void, protocol::CoreError>(const WalkEntry&)>;
// Each directory, the root first, before its entries are visited.
using WalkEnter = std::function<std::expected<void, protocol::CoreError>(platform::Directory&)>;

// Breadth-first beneath `root`: each directory listed (byte-wise order), its
// subdirectories opened without following a link and queued, every other
// entry (a file, a link, a special entry) visited. The first failure ends
// the walk.
[[nodiscard]] std::expected<void, protocol::CoreError> walk_launcher_generation_tree(platform::Directory& root,
                                                                                     const WalkTexts& texts,
                                                                                     const WalkVisit& visit,
                                                                                     const WalkEnter& enter = {});

}  // namespace launcher_core::launcher_generations::internal
