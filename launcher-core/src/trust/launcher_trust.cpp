/*
 * Checks a launcher release's sidecar and signature against the store anchor, enforces a
 * per-channel sequence floor, and matches flavor and platform before raising that floor.
 */
#include "trust/launcher_trust.hpp"

#include <algorithm>
#include <utility>

namespace launcher_core::trust {

TrustResult<catalog::LauncherRelease> trust_verify_launcher_release(PersistedTrustStore& store, std::string_view bytes,
                                                                    std::string_view sidecar,
                                                                    const LauncherTarget& target, std::uint64_t now) {
  auto checked = trust_check_sidecar(store.anchor, sidecar, catalog::signing_context(catalog::SigningRole::launcher));
  if (!checked) return trust_refuse(std::move(checked.error()));
  const auto stored = store.launcher_floors.find(target.channel);
  // A channel with no stored floor starts at 0, and the target's minimum can only raise it: stored
  // 5 and minimum 8 give 8.
  std::uint64_t floor = stored == store.launcher_floors.end() ? 0 : stored->second;
  if (target.minimum_sequence) floor = std::max(floor, *target.minimum_sequence);
  // Launcher releases belong to no game, so the game is passed empty.
  const catalog::VerifyExpectation expected{floor, "", target.channel, now};
  auto release =
      catalog::verify_signed_launcher_release(bytes, sidecar, checked->public_key_hex, expected, checked->key_id);
  if (!release) return trust_refuse(std::move(release.error()));
  if (release->flavor != target.flavor) return trust_refuse(TrustError::WrongTarget{});
  if (target.platform) {
    const bool found = std::any_of(release->platforms.begin(), release->platforms.end(), [&](const auto& p) {
      return p.os == target.platform->os && p.arch == target.platform->arch;
    });
    if (!found) return trust_refuse(TrustError::WrongTarget{});
  }
  // operator[] creates a 0 entry for a new channel before the max is taken; a stored 9 and a
  // release at 7 leave 9.
  std::uint64_t& raised = store.launcher_floors[target.channel];
  raised = std::max(raised, release->release_sequence);
  return std::move(*release);
}

}  // namespace launcher_core::trust
