/*
 * Adapts the platform tree walk to the generation's wording. Directory entries are filtered out
 * before the caller's visit sees them, and each walk failure becomes an Io error built from the
 * caller's templates.
 */
#include "launcher_generations/internal/walk_wording.hpp"

#include <fmt/format.h>

namespace launcher_core::launcher_generations::internal {

std::expected<void, protocol::CoreError> walk_worded(platform::Directory& root, const WalkTexts& texts,
                                                     const WalkVisit& visit) {
  platform::TreeWalk<protocol::CoreError> walk;
  walk.visit = [&](const platform::TreeEntry& entry) -> std::expected<void, protocol::CoreError> {
    if (entry.info.kind == platform::EntryKind::directory) return {};
    return visit(entry);
  };
  walk.failed = [&](platform::TreeStep step, std::string_view where, std::string_view,
                    const platform::IoError& error) -> protocol::CoreError {
    // A failed look at one entry uses the entry template with the error's message; every other
    // step uses the unreadable template with the system's reason. The unnamed third argument is
    // ignored.
    if (step == platform::TreeStep::look) {
      return protocol::CoreError::Io{fmt::format(fmt::runtime(texts.entry), where, error.message())};
    }
    return protocol::CoreError::Io{fmt::format(fmt::runtime(texts.unreadable), where, error.reason())};
  };
  return platform::walk_tree(root, walk);
}

}  // namespace launcher_core::launcher_generations::internal
