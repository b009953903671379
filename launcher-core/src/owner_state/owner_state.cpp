/*
 * Implements OwnerState's thin forwarding to its EventRing, its recovery barriers and freeze
 * flags, and its quarantine reservations, plus the UniqueTexts list and a clock helper. Barriers
 * go through UniqueTexts, so adding the same text twice leaves one entry.
 */
#include "owner_state/owner_state.hpp"

#include <algorithm>
#include <chrono>

#include "platform/random_source.hpp"

namespace launcher_core::owner_state {

bool UniqueTexts::add(std::string text) {
  // Linear search: each add costs one pass over the items.
  if (contains(text)) return false;
  items_.push_back(std::move(text));
  return true;
}

bool UniqueTexts::contains(std::string_view text) const {
  return std::find(items_.begin(), items_.end(), text) != items_.end();
}

// Delegates to the epoch constructor with a hyphenated v4 UUID as the epoch.
OwnerState::OwnerState(platform::RandomSource& random) : OwnerState(platform::uuid_hyphenated(random.uuid_v4())) {}

OwnerState::OwnerState(std::string epoch) : events_(std::move(epoch)) {}

SharedEvent OwnerState::publish_event(protocol::CoreEvent event) { return events_.publish(std::move(event)); }

OwnerSubscription OwnerState::subscribe_events(const std::optional<std::string>& epoch, std::uint64_t since) {
  return events_.subscribe(epoch, since);
}

void OwnerState::add_recovery_barrier(std::string text) { barriers_.add(std::move(text)); }

// The flag is set even when the barrier text is already present and nothing is appended.
void OwnerState::freeze_journal_with_barrier(std::string text) {
  journal_frozen_ = true;
  add_recovery_barrier(std::move(text));
}

void OwnerState::freeze_recovery_status_with_barrier(std::string text) {
  recovery_status_frozen_ = true;
  add_recovery_barrier(std::move(text));
}

void OwnerState::reserve_quarantine(const instances::InstanceRecord& record) {
  const std::string& id = record.instance_id;
  // A later record naming the same key overwrites the earlier holder's id.
  if (!record.profile.empty()) quarantined_profiles_[{record.game, record.profile}] = id;
  if (!record.version_digest.empty()) quarantined_versions_[record.version_digest] = id;
  if (!record.runtime_digest.empty()) quarantined_runtimes_[record.runtime_digest] = id;
}

void OwnerState::release_quarantine(const std::string& instance_id) {
  // Matches on the holding id, so every key this instance reserved is removed from all three maps.
  auto held = [&](const auto& entry) { return entry.second == instance_id; };
  std::erase_if(quarantined_profiles_, held);
  std::erase_if(quarantined_versions_, held);
  std::erase_if(quarantined_runtimes_, held);
}

std::uint64_t unix_now_secs(const platform::Clock& clock) {
  const auto since_epoch = clock.now_system().time_since_epoch();
  // Clamps readings before 1970 to 0 instead of letting the unsigned cast wrap.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace launcher_core::owner_state
