/*
 * Seals a placed generation by walking its tree and clearing the write bits of each entry the walk
 * hands over. Each entry's mode is read afresh and rewritten without write bits, and the first
 * stat or mode change that fails ends the walk.
 */
#include "launcher_generations/launcher_generation_seal.hpp"

#include <fmt/format.h>

#include "launcher_generations/internal/walk_wording.hpp"

namespace launcher_core::launcher_generations {
namespace {

// Write bits for owner, group and other; masking them off keeps read and execute, so 0755 becomes
// 0555.
constexpr platform::FileMode kWriteBits = 0222;

constexpr internal::WalkTexts kSealWalk{"generation seal read failed at {0}: {1}", "generation seal entry failed: {1}"};

}  // namespace

std::expected<void, protocol::CoreError> generation_seal(platform::Directory& generation) {
  // Each failure returns at once, so the seal stops there and entries already sealed stay
  // read-only.
  auto seal = [](const platform::TreeEntry& entry) -> std::expected<void, protocol::CoreError> {
    const std::string path = entry.dir.child_path(entry.name);
    // The walk's own look may be a moment old; the mode changed is the
    // one the entry has now.
    auto info = entry.dir.stat(entry.name);
    if (!info) return protocol::io_failure(fmt::format("seal stat failed at {}: {}", path, info.error().reason()));
    if (auto changed = entry.dir.set_mode(entry.name, info->mode & ~kWriteBits); !changed) {
      return protocol::io_failure(fmt::format("seal permissions failed at {}: {}", path, changed.error().reason()));
    }
    return {};
  };
  return internal::walk_worded(generation, kSealWalk, seal);
}

}  // namespace launcher_core::launcher_generations
