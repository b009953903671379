#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "install/install_store.hpp"

// Reclaiming what an install root can never use again, so that disk space
// left by interrupted or failed installs comes back:
//
// - `staging/<name>` of a channel whose operation is not in flight (no
//   install of the channel holds that reservation), whatever is in it;
// - `versions/<digest>/<generation>` and its completion record when
//   neither the activation record (`active`, `previous_good`, `known_good`,
//   a pending attempt) nor the old record its journal keeps for recovery
//   names the generation, and no running or starting instance may still
//   read it (`InstallStore::generation_in_use`). A generation that stops
//   being named is never named again, so once unused it stays unused.
//
// Only names of those shapes are touched (a 64-digit lowercase digest, a
// decimal generation without leading zeros, "completion-{}-{}.json"), only
// inside a channel's own `staging/` and `versions/` folders and the
// channel folder itself, and nothing is followed through a link: a link
// is removed as the link. A channel whose record cannot be read keeps
// every generation. Nothing here fails: what cannot be removed stays for
// the next pass and is reported.
//
// The generation pass decides under the channel lock, asks about
// instances with no lock held, then removes under the channel lock what
// is still unnamed. Call it with no install lock held: the owner runs it
// at start-up for every channel, and each install operation for its own
// channel once its commit (or failed commit) is over.
namespace launcher_core::install {

// What one pass removed and left, as paths relative to the install root.
struct ReclaimReport {
  std::vector<std::string> staging;      // "<game>/<channel>/staging/<name>"
  std::vector<std::string> generations;  // "<game>/<channel>/versions/<digest>/<generation>"
  std::vector<std::string> failures;     // "<path>: <error>", left for the next pass
  friend bool operator==(const ReclaimReport&, const ReclaimReport&) = default;
};

// One game channel; nothing for ids that are not safe ids.
[[nodiscard]] ReclaimReport reclaim_channel(const InstallStore& store, std::string_view game, std::string_view channel);

// Every channel beneath the root: each folder named by a safe id (other
// than the self-update's launcher generations) and each safe-id folder in
// it.
[[nodiscard]] ReclaimReport reclaim_install_root(const InstallStore& store);

}  // namespace launcher_core::install
