/*
 * Carries a child started by a hand-off up to the owner lock and, once it serves, through the
 * commit and the finalization. upgrade_child_claim first identifies the process in who_am_i, from
 * the hand-off environment, the data root, its own generation and that generation's verified
 * receipt. It then captures the parent and either pings the parent and waits for handoff_pending,
 * or, for a restart, waits for the committed journal. Every wait rereads the journal stand through
 * upgrade_child_stand each poll, until a steady-clock deadline. upgrade_child_activate commits
 * unless restarting, waits for the parent to go, then retries the finalization with a doubling
 * backoff while the owner serves.
 */
#include "owner_life/upgrade_child_road.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "owner_life/launcher_generation_admission.hpp"
#include "selfupdate_handoff/handoff_dev_windows.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"

namespace launcher_core::owner_life {

namespace {

namespace su = selfupdate_handoff;
namespace sr = selfupdate_records;
using Clock = std::chrono::steady_clock;

// Every refusal on this road shares the SelfUpdateBlocked kind and the "upgrade child: " prefix
// that the header promises.
std::unexpected<CoreError> refused(std::string_view why) {
  return std::unexpected(CoreError(CoreError::SelfUpdateBlocked{fmt::format("upgrade child: {}", why)}));
}

// The generation the running program belongs to: the one the locator
// names, which the program must lie in (or be the mounted AppImage of),
// else its own folder's.
std::expected<std::string, CoreError> own_launcher_generation(const LifeOperations& services, const std::string& exe) {
  const auto& su = services.self_update;
  auto holder = su.generation_dir_from_entry_point(exe);
  const auto locator = services.system.environment.value(kLauncherGenerationDirVariable);
  // Without the locator variable, the entry point's generation folder is the answer, or its error
  // is returned as is.
  if (!locator) {
    if (!holder) return std::unexpected(holder.error());
    return *holder;
  }
  // A holder that could not be worked out counts as outside. That leaves the AppImage self-check,
  // against the APPIMAGE variable, as the only way to accept the locator.
  const bool inside = holder && normalize_path(*holder) == normalize_path(*locator);
  if (!inside && !su.appimage_generation_self_verify(exe, *locator, services.system.environment.value("APPIMAGE"))) {
    return refused("the running program is not inside the generation it was started as");
  }
  return *locator;
}

std::expected<su::UpgradeChild, CoreError> who_am_i(const LifeOperations& services) {
  auto environment = su::handoff_env_read(platform::lookup_in(services.system.environment));
  // The checks run in a fixed order: environment, data root, executable, generation, receipt,
  // identity. The first failure ends the claim before anything is waited on.
  if (!environment) return refused("no valid hand-off environment");
  const auto root = services.system.environment.value(su::kUpgradeDataRootVariable);
  // An empty data root is refused like a missing one, because a layout is built from it.
  if (!root || root->empty()) return refused("no data root in the hand-off environment");
  auto exe = services.executable_path();
  if (!exe)
    return std::unexpected(CoreError(CoreError::Io{fmt::format("cannot locate launcher binary: {}", exe.error())}));
  auto generation = own_launcher_generation(services, *exe);
  if (!generation) return std::unexpected(generation.error());
  auto receipt = services.self_update.verified_launcher_generation_receipt(*generation);
  if (!receipt) return std::unexpected(receipt.error());
  // The pid and identity captured here go into the UpgradeChild, so the journal's binding can be
  // checked against this exact process.
  const std::uint32_t pid = platform::ProcessProbe::self_pid();
  auto identity = services.system.processes.capture(pid);
  if (!identity) return refused("this process's identity cannot be read");
  return su::UpgradeChild{std::move(*environment),     sr::SelfUpdateLayout::of_root(*root), std::move(*generation),
                          std::move(receipt->version), std::move(receipt->build_identity),   pid,
                          std::move(*identity)};
}

// Pings once the journal waits for it, until the parent accepts.
std::expected<void, CoreError> ping_parent(const LifeOperations& services, const su::UpgradeChild& child,
                                           const UpgradeChildTimings& timings) {
  platform::Clock& clock = services.system.clock;
  const auto deadline = clock.now_steady() + timings.ping_window;
  for (;;) {
    // A ping is tried only in probing. A rejected or failed ping is retried on the next poll
    // rather than refused.
    const su::ChildStand stand = su::upgrade_child_stand(services.system, child);
    if (stand == su::ChildStand::probing && su::send_health_ping(services.system.files, child, timings.exchange)) {
      return {};
    }
    // Unbound means the journal has not bound this process yet, so the loop waits. Any other stand
    // means the hand-off went on without this child.
    if (stand != su::ChildStand::probing && stand != su::ChildStand::unbound) {
      return refused("the journal moved past the probe without a ping");
    }
    // The deadline is checked after the attempt, so even a zero window gets one look and one ping.
    if (clock.now_steady() >= deadline) return refused("the parent accepted no health ping within the probe window");
    clock.sleep_for(timings.poll);
  }
}

// Waits while the parent drains and hands over, and takes the lock once it
// is given up.
std::expected<owner_state::OwnerLock, CoreError> take_lock(const LifeOperations& services,
                                                           const su::UpgradeChild& child,
                                                           const UpgradeChildTimings& timings) {
  platform::Clock& clock = services.system.clock;
  const auto deadline = clock.now_steady() + timings.lock_window;
  for (;;) {
    const su::ChildStand stand = su::upgrade_child_stand(services.system, child);
    // Probing still counts as waiting here, because the parent may not have written
    // handoff_pending yet after accepting the ping.
    if (stand != su::ChildStand::probing && stand != su::ChildStand::handoff_pending) {
      return refused("the journal no longer binds this process to a hand-off");
    }
    if (stand == su::ChildStand::handoff_pending) {
      auto lock = owner_state::try_acquire_owner_lock(services.system.files, child.layout.root);
      // The try gives an error, an empty result while the parent still holds the lock, or the
      // lock. Only the error ends the wait early.
      if (!lock) return std::unexpected(lock.error());
      if (*lock) return std::move(**lock);
    }
    if (clock.now_steady() >= deadline) return refused("the owner lock was not given up in time");
    clock.sleep_for(timings.poll);
  }
}

// A restarted generation: its supervisor binds it in the committed journal
// once it runs (it needs the pid and identity), and gives the lock up right
// after; the lock is taken as soon as it is.
std::expected<owner_state::OwnerLock, CoreError> take_restart_lock(const LifeOperations& services,
                                                                   const su::UpgradeChild& child,
                                                                   const UpgradeChildTimings& timings) {
  platform::Clock& clock = services.system.clock;
  const auto deadline = clock.now_steady() + timings.lock_window;
  for (;;) {
    const su::ChildStand stand = su::upgrade_child_stand(services.system, child);
    if (stand == su::ChildStand::committed) {
      auto lock = owner_state::try_acquire_owner_lock(services.system.files, child.layout.root);
      if (!lock) return std::unexpected(lock.error());
      if (*lock) return std::move(**lock);
    } else if (stand != su::ChildStand::unbound) {
      return refused("the journal binds this process to no committed generation");
    }
    if (clock.now_steady() >= deadline) {
      // The timeout names the last stand seen: bound but the lock still held, or never bound at
      // all.
      return refused(stand == su::ChildStand::committed
                         ? "the owner lock was not given up in time"
                         : "the journal never bound this process to the committed generation");
    }
    clock.sleep_for(timings.poll);
  }
}

bool parent_gone(const platform::ProcessProbe& probe, std::uint32_t pid,
                 const std::optional<platform::CapturedIdentity>& parent) {
  // No captured parent counts as gone, and so does a dead pid.
  if (!parent || probe.liveness(pid) == platform::ProcessLiveness::dead) return true;
  const auto now = probe.capture(pid);
  // A failed fresh capture counts as still there. A different identity means the pid now belongs
  // to another process.
  return now && *now != *parent;
}

// Sleeps `wait` in slices of `poll`; false as soon as the owner no longer
// serves.
bool wait_while_serving(platform::Clock& clock, std::chrono::nanoseconds wait, std::chrono::nanoseconds poll,
                        const std::function<bool()>& serving) {
  const auto until = clock.now_steady() + wait;
  while (clock.now_steady() < until) {
    if (!serving()) return false;
    // Each slice is the poll or what is left, whichever is shorter. With a 1 s wait and 100 ms
    // poll that is ten slices, and the last one never overshoots.
    clock.sleep_for(std::min<std::chrono::nanoseconds>(poll, until - clock.now_steady()));
  }
  // Asked once more after the wait, so a stop during the last slice is seen before the next
  // attempt.
  return serving();
}

// Attempts until the finalization is settled, waiting longer after each
// failure up to the ceiling, for as long as the owner serves.
UpgradeActivation finalize_until_settled(platform::Clock& clock, const UpgradeChildTimings& timings,
                                         const std::function<bool()>& serving, su::WinnerFinalize& finalize) {
  std::chrono::nanoseconds wait = timings.finalize_retry_first;
  for (;;) {
    if (!serving()) return UpgradeActivation::stopped;
    // Only pending loops. Lost means another process holds the finalization, and nothing here
    // retries it.
    switch (finalize.attempt()) {
      case su::FinalizeStand::finalized:
        return UpgradeActivation::finalized;
      case su::FinalizeStand::lost:
        return UpgradeActivation::not_finalized;
      case su::FinalizeStand::pending:
        break;
    }
    if (!wait_while_serving(clock, wait, timings.poll, serving)) return UpgradeActivation::stopped;
    // With the defaults the waits run 1, 2, 4, 8, 16 and 32 s, then min(64, 60) gives 60 s for
    // every later wait.
    wait = std::min(wait * 2, timings.finalize_retry_ceiling);
  }
}

}  // namespace

UpgradeChildTimings upgrade_child_timings(const platform::EnvironmentLookup& env, bool dev_mode) {
  UpgradeChildTimings timings;
  if (auto percent = su::dev_handoff_windows_percent(env, dev_mode)) {
    // The six windows are scaled by the dev percentage. The exchange timeout is left at its value.
    for (std::chrono::nanoseconds* window :
         {&timings.ping_window, &timings.poll, &timings.lock_window, &timings.finalize_within,
          &timings.finalize_retry_first, &timings.finalize_retry_ceiling}) {
      *window = su::scaled_window(*window, *percent);
    }
  }
  return timings;
}

std::expected<ClaimedUpgrade, CoreError> upgrade_child_claim(const LifeOperations& services,
                                                             const UpgradeChildTimings& timings) {
  auto child = who_am_i(services);
  if (!child) return std::unexpected(child.error());
  // Captured while the parent surely runs: it waits for this child's ping,
  // or, for a restarted generation, for its finalization.
  auto parent = services.system.processes.capture(child->environment.parent_pid);
  // A restarted generation skips the ping, since its supervisor binds it directly in the committed
  // journal.
  if (child->environment.restart) {
    auto lock = take_restart_lock(services, *child, timings);
    if (!lock) return std::unexpected(lock.error());
    return ClaimedUpgrade{std::move(*child), std::move(parent), std::move(*lock)};
  }
  if (auto pinged = ping_parent(services, *child, timings); !pinged) return std::unexpected(pinged.error());
  auto lock = take_lock(services, *child, timings);
  if (!lock) return std::unexpected(lock.error());
  return ClaimedUpgrade{std::move(*child), std::move(parent), std::move(*lock)};
}

std::shared_ptr<su::WinnerFinalize> winner_finalize_of(const LifeOperations& services, const ClaimedUpgrade& claimed) {
  // Shared ownership lets the same finalization be handed to the reference overload and also kept
  // by other holders.
  return std::make_shared<su::WinnerFinalize>(services.system, claimed.child);
}

UpgradeActivation upgrade_child_activate(const LifeOperations& services, const ClaimedUpgrade& claimed,
                                         const UpgradeChildTimings& timings, const std::function<bool()>& serving) {
  // This finalization lives only for the call.
  su::WinnerFinalize finalize(services.system, claimed.child);
  return upgrade_child_activate(services, claimed, timings, serving, finalize);
}

UpgradeActivation upgrade_child_activate(const LifeOperations& services, const ClaimedUpgrade& claimed,
                                         const UpgradeChildTimings& timings, const std::function<bool()>& serving,
                                         su::WinnerFinalize& finalize) {
  // A restarted generation's commit is on disk already, and its supervisor
  // waits for the finalization to step aside: it finalizes at once.
  if (!claimed.child.environment.restart) {
    auto committed = su::upgrade_child_commit(services.system, claimed.child);
    // A failed commit and a commit that reports false both end as not_committed.
    if (!committed || !*committed) return UpgradeActivation::not_committed;

    platform::Clock& clock = services.system.clock;
    const auto finalize_by = clock.now_steady() + timings.finalize_within;
    // The loop ends when the parent is gone or finalize_within has passed since the commit. A
    // parent that lingers is finalized past after 45 s by default.
    while (!parent_gone(services.system.processes, claimed.child.environment.parent_pid, claimed.parent) &&
           clock.now_steady() < finalize_by) {
      if (!serving()) return UpgradeActivation::stopped;
      clock.sleep_for(timings.poll);
    }
  }
  return finalize_until_settled(services.system.clock, timings, serving, finalize);
}

}  // namespace launcher_core::owner_life
