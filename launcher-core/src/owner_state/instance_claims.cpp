#include <fmt/format.h>

#include <algorithm>

#include "owner_state/owner_state.hpp"

// The claim operations of OwnerState: profile writer leases, runtime pins
// and pending attempts.
namespace launcher_core::owner_state {

std::expected<void, CoreError> OwnerState::acquire_profile_writer_lease(ProfileLease lease) {
  // The holder comes first: a launch that meets another holder learns who
  // it is, whatever else stands in the way.
  for (const auto& [holder, held] : leases_) {
    if (held.game == lease.game && held.profile == lease.profile && holder != lease.instance_id) {
      return std::unexpected(CoreError::Conflict{
          fmt::format("profile writer lease already held for game '{}' profile '{}' by instance '{}'", lease.game,
                      lease.profile, holder)});
    }
  }
  if (!recovery_barriers().empty()) {
    return std::unexpected(CoreError::Conflict{
        fmt::format("profile acquisition refused: recovery-required ({})", fmt::join(recovery_barriers(), "; "))});
  }
  if (auto reserved = quarantined_profiles_.find({lease.game, lease.profile});
      reserved != quarantined_profiles_.end()) {
    return std::unexpected(
        CoreError::Conflict{fmt::format("profile '{}' of game '{}' is reserved by quarantined instance '{}'",
                                        lease.profile, lease.game, reserved->second)});
  }
  std::string key = lease.instance_id;
  leases_.insert_or_assign(std::move(key), std::move(lease));
  return {};
}

bool OwnerState::release_profile_writer_lease(const std::string& instance_id) { return leases_.erase(instance_id) > 0; }

void OwnerState::pin_instance_runtime(RuntimePin pin) {
  std::string key = pin.instance_id;
  pins_.insert_or_assign(std::move(key), std::move(pin));
}

bool OwnerState::unpin_instance_runtime(const std::string& instance_id) { return pins_.erase(instance_id) > 0; }

void OwnerState::track_pending_attempt(BoundGeneration attempt) {
  std::string key = attempt.instance_id;
  attempts_.insert_or_assign(std::move(key), std::move(attempt));
}

bool OwnerState::untrack_pending_attempt(const std::string& instance_id) { return attempts_.erase(instance_id) > 0; }

bool OwnerState::runtime_digest_in_use(std::string_view digest) const {
  if (!digest.empty() && quarantined_runtimes_.contains(std::string(digest))) return true;
  // While recovery is required nothing may be torn down: the owner does not
  // know every runtime that survivors may still be using.
  if (!recovery_barriers().empty()) return true;
  return std::any_of(pins_.begin(), pins_.end(), [&](const auto& entry) { return entry.second.digest == digest; });
}

bool OwnerState::generation_in_use(std::string_view game, std::string_view channel, std::string_view digest,
                                   std::uint64_t generation) const {
  // As for runtimes: while recovery is required the owner does not know
  // every instance that may still read a generation.
  if (!recovery_barriers().empty()) return true;
  if (quarantined_versions_.contains(std::string(digest))) return true;
  return std::any_of(attempts_.begin(), attempts_.end(), [&](const auto& entry) {
    const BoundGeneration& bound = entry.second;
    if (bound.game != game || bound.channel != channel) return false;
    return bound.version_digest.empty() || (bound.version_digest == digest && bound.version_generation == generation);
  });
}

}  // namespace launcher_core::owner_state
