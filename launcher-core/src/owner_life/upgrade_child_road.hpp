#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "owner_life/life_operations.hpp"
#include "owner_state/owner_lock.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_handoff/upgrade_child.hpp"
#include "selfupdate_handoff/winner_finalize.hpp"

// The next launcher generation is this program itself: started by an
// owner's hand-off as a probe child (TAMSEL_UPGRADE set, no subcommand), it
// proves itself to that owner with a health ping, takes the owner lock the
// parent gives up, serves as the new owner, commits the activation and,
// once the parent is gone, finalizes it. This is the child's road up to
// the lock and from the serving owner on; the owner in between is the
// ordinary one.
namespace launcher_core::owner_life {

// Every wait of the child, with the values it runs with.
struct UpgradeChildTimings {
  // The parent waits this long for the ping from the spawn on.
  std::chrono::nanoseconds ping_window = std::chrono::seconds{15};
  // Between two looks at the journal, the lock or the parent.
  std::chrono::nanoseconds poll = std::chrono::milliseconds{100};
  // One exchange with the parent: the connect, the write and the read each.
  std::chrono::nanoseconds exchange = std::chrono::seconds{5};
  // From the accepted ping to the lock: the parent's admission drain, then
  // the first part of its wait for the activation proof.
  std::chrono::nanoseconds lock_window = std::chrono::seconds{90};
  // From the commit to the finalization at the latest, even with the
  // parent still there: well inside the 60 s after which another owner may
  // end a winner that never finalized.
  std::chrono::nanoseconds finalize_within = std::chrono::seconds{45};
  // After a failed finalization (a full disk, a failed write) the next
  // attempt comes this long after, each wait twice the one before, never
  // longer than `finalize_retry_ceiling`: tried for as long as the owner
  // serves.
  std::chrono::nanoseconds finalize_retry_first = std::chrono::seconds{1};
  std::chrono::nanoseconds finalize_retry_ceiling = std::chrono::seconds{60};
};

// The child's timings, each at the dev-mode percentage of the hand-off's
// windows when one is set (`dev_handoff_windows_percent`).
[[nodiscard]] UpgradeChildTimings upgrade_child_timings(const platform::EnvironmentLookup& env, bool dev_mode);

// A child that holds the owner lock, with the parent it was started by as
// it was when the child started (none when it had gone already).
struct ClaimedUpgrade {
  selfupdate_handoff::UpgradeChild child;
  std::optional<platform::CapturedIdentity> parent;
  owner_state::OwnerLock lock;
};

// Up to the lock, each failure `SelfUpdateBlocked` with the reason after
// "upgrade child: ": the hand-off environment (`handoff_env_read`) and
// TAMSEL_UPGRADE_DATA_ROOT must be there; the running program must lie in
// the generation TAMSEL_GENERATION_DIR names (or, without it, its own
// folder's), whose verified receipt gives the version and build identity;
// the ping is sent once the journal binds this process in "probing", again
// each poll until the parent accepts it or `ping_window` has passed; then
// the owner lock is taken once the journal binds the child in
// "handoff_pending", within `lock_window`. A restarted generation
// (TAMSEL_UPGRADE_RESTART "1") never pings: bound in the committed journal
// ("activation_complete") by the post-commit supervision once it runs, it
// takes the lock within `lock_window` once its supervisor gives it up. A
// journal that stops binding the child (or binds it in another state) ends
// the road at once.
[[nodiscard]] std::expected<ClaimedUpgrade, CoreError> upgrade_child_claim(const LifeOperations& services,
                                                                           const UpgradeChildTimings& timings);

// How the activation of a serving child ended.
enum class UpgradeActivation : std::uint8_t {
  finalized,      // committed and finalized: the hand-off is over
  not_committed,  // the parent ended the hand-off first; this owner must stop
  not_finalized,  // committed, but another process holds the finalization
  stopped,        // the owner stopped serving before it finished
};

// After the child's owner serves (blocking, on a thread of its own): the
// commit (`upgrade_child_commit`), then a wait until the parent is gone
// (its pid no longer the process captured at the start) or
// `finalize_within` has passed since the commit, then the finalization
// (`finalize`, the one the owner's stop tries once more), tried again
// after each failure with the backoff of `timings` until it is settled. A
// restarted generation, committed already, finalizes at once: its
// supervisor steps aside only for a finalized commit.
// `serving` is asked before every wait; once it is false the road ends.
[[nodiscard]] UpgradeActivation upgrade_child_activate(const LifeOperations& services, const ClaimedUpgrade& claimed,
                                                       const UpgradeChildTimings& timings,
                                                       const std::function<bool()>& serving,
                                                       selfupdate_handoff::WinnerFinalize& finalize);
// The same with a finalization of its own.
[[nodiscard]] UpgradeActivation upgrade_child_activate(const LifeOperations& services, const ClaimedUpgrade& claimed,
                                                       const UpgradeChildTimings& timings,
                                                       const std::function<bool()>& serving);

// The winner's finalization for a claimed child, over the life's services.
[[nodiscard]] std::shared_ptr<selfupdate_handoff::WinnerFinalize> winner_finalize_of(const LifeOperations& services,
                                                                                     const ClaimedUpgrade& claimed);

}  // namespace launcher_core::owner_life
