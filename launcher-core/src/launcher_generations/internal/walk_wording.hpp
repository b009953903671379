#pragma once
#include <expected>
#include <functional>
#include <string_view>

#include "platform/directory_tree.hpp"
#include "protocol/core_error.hpp"

// The one walk of a tree (platform/directory_tree.hpp) over a generation,
// in the words of the inventory and the seal. Only the self-update's own
// files use it.
namespace launcher_core::launcher_generations::internal {

// Failure texts of the walk's own steps, as fmt templates: `unreadable`
// takes the directory and the system's reason ("generation read failed at
// {0}: {1}"), `entry` the directory holding the entry and the failed
// step's message ("generation seal entry failed: {1}").
struct WalkTexts {
  std::string_view unreadable;
  std::string_view entry;
};

using WalkVisit = std::function<std::expected<void, protocol::CoreError>(const platform::TreeEntry&)>;

// Visits every entry beneath `root` that is not a directory (a file, a
// link, a special entry), seen without following a link; the first failure
// ends the walk.
[[nodiscard]] std::expected<void, protocol::CoreError> walk_worded(platform::Directory& root, const WalkTexts& texts,
                                                                   const WalkVisit& visit);

}  // namespace launcher_core::launcher_generations::internal
