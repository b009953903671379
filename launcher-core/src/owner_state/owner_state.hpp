#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "instances/instance_records.hpp"
#include "owner_state/event_ring.hpp"
#include "owner_state/instance_claims.hpp"
#include "platform/clock.hpp"
#include "platform/random_source.hpp"
#include "protocol/core_error.hpp"
#include "protocol/core_event.hpp"
#include "protocol/launcher_settings.hpp"

// The owner daemon's in-memory state: the event stream of this owner life,
// the settings in force, the recovery lists and barriers, the instance
// tables and the claims held for running instances.
//
// Owner start-up makes one, lets start-up recovery fill it before anyone
// else sees it, then shares it behind one mutex (SharedOwnerState). Every
// operation below expects that mutex held by its caller (or the state not
// yet shared), runs in memory and never waits, so the lock is only ever
// held for one such call: never across I/O, a download or a wait.
namespace launcher_core::owner_state {

using protocol::CoreError;

// A list of texts in insertion order that never holds two equal ones.
class UniqueTexts {
 public:
  // Appends `text` unless an equal one is present; true when appended.
  bool add(std::string text);
  [[nodiscard]] bool contains(std::string_view text) const;
  [[nodiscard]] const std::vector<std::string>& items() const { return items_; }
  [[nodiscard]] bool empty() const { return items_.empty(); }

 private:
  std::vector<std::string> items_;
};

class OwnerState {
 public:
  // A new owner life: an epoch freshly drawn from `random`, nothing
  // published, default settings, empty tables.
  explicit OwnerState(platform::RandomSource& random);
  // The same with a given epoch (tests).
  explicit OwnerState(std::string epoch);

  // --- Events --------------------------------------------------------------
  [[nodiscard]] const std::string& epoch() const { return events_.epoch(); }
  [[nodiscard]] std::uint64_t last_sequence() const { return events_.last_sequence(); }
  [[nodiscard]] const EventRing& events() const { return events_; }
  // Numbers, retains and fans out the event; a subscriber that cannot take
  // it is dropped, never waited for.
  SharedEvent publish_event(protocol::CoreEvent event);
  // See EventRing::subscribe.
  [[nodiscard]] OwnerSubscription subscribe_events(const std::optional<std::string>& epoch, std::uint64_t since);

  // --- Settings ------------------------------------------------------------
  // Replaced at start-up by the stored settings and by each set_settings.
  protocol::LauncherSettings settings;

  // --- Recovery ------------------------------------------------------------
  // While any barrier exists the owner does not hold full ownership:
  // profile leases are refused, every runtime counts as in use and the
  // start-up sweep is skipped. Barriers only ever grow.
  [[nodiscard]] const std::vector<std::string>& recovery_barriers() const { return barriers_.items(); }
  void add_recovery_barrier(std::string text);
  // Marks the activation journal on disk as never to be rewritten, then
  // adds the barrier that says why.
  void freeze_journal_with_barrier(std::string text);
  // The same for `recovery-required.json`.
  void freeze_recovery_status_with_barrier(std::string text);
  [[nodiscard]] bool journal_frozen() const { return journal_frozen_; }
  [[nodiscard]] bool recovery_status_frozen() const { return recovery_status_frozen_; }

  // Committed activation ids and the "reconciled:<id>" markers of start-up
  // recovery; pending activation ids of the journal.
  UniqueTexts committed_activations;
  UniqueTexts pending_activations;

  // --- Instances -----------------------------------------------------------
  // Running instances by instance id (started here, or reconciled at
  // start-up and adopted by supervision).
  std::unordered_map<std::string, instances::InstanceRecord> live_instances;
  // Launches that hold their profile lease but have not started: instance
  // id -> game id.
  std::unordered_map<std::string, std::string> launching_instances;

  // --- Claims of running instances -----------------------------------------
  // Refused with a Conflict when another instance holds (game, profile),
  // when a recovery barrier exists, or when a quarantined record reserves
  // the profile (checked in that order). A lease the instance held before,
  // on any profile, is replaced.
  [[nodiscard]] std::expected<void, CoreError> acquire_profile_writer_lease(ProfileLease lease);
  // True when the instance held a lease, now removed.
  bool release_profile_writer_lease(const std::string& instance_id);
  void pin_instance_runtime(RuntimePin pin);
  bool unpin_instance_runtime(const std::string& instance_id);
  void track_pending_attempt(BoundGeneration attempt);
  bool untrack_pending_attempt(const std::string& instance_id);
  // Whether the runtime with this digest must not be removed or replaced:
  // reserved by a quarantined record, any recovery barrier, or pinned.
  [[nodiscard]] bool runtime_digest_in_use(std::string_view digest) const;
  // Whether the placed generation (digest, generation) of a game channel
  // must not be removed: any recovery barrier, a quarantined record that
  // reserves its digest, an instance bound to it, or a launch of the
  // channel that has not yet named the generation it binds.
  [[nodiscard]] bool generation_in_use(std::string_view game, std::string_view channel, std::string_view digest,
                                       std::uint64_t generation) const;

  [[nodiscard]] const std::unordered_map<std::string, ProfileLease>& profile_leases() const { return leases_; }
  [[nodiscard]] const std::unordered_map<std::string, RuntimePin>& runtime_pins() const { return pins_; }
  [[nodiscard]] const std::unordered_map<std::string, BoundGeneration>& pending_attempts() const { return attempts_; }

  // --- Quarantine reservations ---------------------------------------------
  // What a quarantined instance record names (its profile, version and
  // runtime, each when not empty) stays reserved for it.
  void reserve_quarantine(const instances::InstanceRecord& record);
  // Removes every reservation held by this instance id.
  void release_quarantine(const std::string& instance_id);

  using ProfileKey = std::pair<std::string, std::string>;  // (game, profile)
  [[nodiscard]] const std::map<ProfileKey, std::string>& quarantined_profiles() const { return quarantined_profiles_; }
  [[nodiscard]] const std::unordered_map<std::string, std::string>& quarantined_versions() const {
    return quarantined_versions_;
  }
  [[nodiscard]] const std::unordered_map<std::string, std::string>& quarantined_runtimes() const {
    return quarantined_runtimes_;
  }

 private:
  EventRing events_;
  UniqueTexts barriers_;
  bool journal_frozen_ = false;
  bool recovery_status_frozen_ = false;
  std::unordered_map<std::string, ProfileLease> leases_;
  std::unordered_map<std::string, RuntimePin> pins_;
  std::unordered_map<std::string, BoundGeneration> attempts_;
  std::map<ProfileKey, std::string> quarantined_profiles_;
  std::unordered_map<std::string, std::string> quarantined_versions_;
  std::unordered_map<std::string, std::string> quarantined_runtimes_;
};

// The owner state once shared: one mutex over all of it. Hold a Lock for
// one operation (or a few that must be seen together) and let it go before
// any I/O or wait.
class SharedOwnerState {
 public:
  explicit SharedOwnerState(OwnerState state) : state_(std::move(state)) {}
  SharedOwnerState(const SharedOwnerState&) = delete;
  SharedOwnerState& operator=(const SharedOwnerState&) = delete;

  class Lock {
   public:
    OwnerState* operator->() const { return state_; }
    OwnerState& operator*() const { return *state_; }

   private:
    friend class SharedOwnerState;
    Lock(std::mutex& mutex, OwnerState& state) : lock_(mutex), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    OwnerState* state_;
  };

  [[nodiscard]] Lock lock() { return Lock(mutex_, state_); }

 private:
  std::mutex mutex_;
  OwnerState state_;
};

// Whole seconds since the Unix epoch by `clock`, fractions dropped; 0 when
// the clock reads earlier than 1970.
[[nodiscard]] std::uint64_t unix_now_secs(const platform::Clock& clock);

}  // namespace launcher_core::owner_state
