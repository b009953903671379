#pragma once
#include <cstdint>
#include <string_view>

#include "catalog/launcher_release.hpp"
#include "trust/trust_store.hpp"
#include "trust/trust_targets.hpp"

// A launcher release verified against the store's anchor and the channel's
// launcher floor. A success raises that floor in the store value only; no
// caller persists it.
namespace launcher_core::trust {

// In this order: the sidecar against the anchor, the floor (the stored one
// raised to the target's minimum), the signed release verifier, the
// release's flavor and platform against the target (`WrongTarget`); then
// the channel's floor is raised to the release's sequence. `now` is Unix
// seconds.
[[nodiscard]] TrustResult<catalog::LauncherRelease> trust_verify_launcher_release(PersistedTrustStore& store,
                                                                                  std::string_view bytes,
                                                                                  std::string_view sidecar,
                                                                                  const LauncherTarget& target,
                                                                                  std::uint64_t now);

}  // namespace launcher_core::trust
