#include "owner_life/upgrade_child_road.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <utility>

#include "owner_life/generation_admission.hpp"
#include "selfupdate/handoff_dev_windows.hpp"
#include "selfupdate/handoff_environment.hpp"

namespace launcher_core::owner::life {

namespace {

namespace su = selfupdate;
using Clock = std::chrono::steady_clock;

std::unexpected<CoreError> refused(std::string_view why) {
  return std::unexpected(CoreError(CoreError::SelfUpdateBlocked{fmt::format("upgrade child: {}", why)}));
}

su::SelfUpdateIo io_of(const LifeServices& services) {
  return {services.system.files, services.system.clock, services.system.processes};
}

// The generation the running program belongs to: the one the locator
// names, which the program must lie in (or be the mounted AppImage of),
// else its own folder's.
std::expected<std::string, CoreError> own_generation(const LifeServices& services, const std::string& exe) {
  const auto& su = services.self_update;
  auto holder = su.generation_dir_from_entry_point(exe);
  const auto locator = services.env(kGenerationDirVariable);
  if (!locator) {
    if (!holder) return std::unexpected(holder.error());
    return *holder;
  }
  const bool inside = holder && normalize_path(*holder) == normalize_path(*locator);
  if (!inside && !su.appimage_generation_self_verify(exe, *locator, services.env("APPIMAGE"))) {
    return refused("the running program is not inside the generation it was started as");
  }
  return *locator;
}

std::expected<su::UpgradeChild, CoreError> who_am_i(const LifeServices& services) {
  auto environment = su::handoff_env_read(services.env);
  if (!environment) return refused("no valid hand-off environment");
  const auto root = services.env(su::kUpgradeDataRootVariable);
  if (!root || root->empty()) return refused("no data root in the hand-off environment");
  auto exe = services.executable_path();
  if (!exe)
    return std::unexpected(CoreError(CoreError::Io{fmt::format("cannot locate launcher binary: {}", exe.error())}));
  auto generation = own_generation(services, *exe);
  if (!generation) return std::unexpected(generation.error());
  auto receipt = services.self_update.verified_generation_receipt(*generation);
  if (!receipt) return std::unexpected(receipt.error());
  const std::uint32_t pid = platform::ProcessProbe::self_pid();
  auto identity = services.system.processes.capture(pid);
  if (!identity) return refused("this process's identity cannot be read");
  return su::UpgradeChild{std::move(*environment),     su::SelfUpdateLayout::of_root(*root), std::move(*generation),
                          std::move(receipt->version), std::move(receipt->build_identity),   pid,
                          std::move(*identity)};
}

// Pings once the journal waits for it, until the parent accepts.
std::expected<void, CoreError> ping_parent(const LifeServices& services, const su::UpgradeChild& child,
                                           const UpgradeChildTimings& timings) {
  platform::Clock& clock = services.system.clock;
  const auto deadline = clock.now_steady() + timings.ping_window;
  for (;;) {
    const su::ChildStand stand = su::upgrade_child_stand(io_of(services), child);
    if (stand == su::ChildStand::probing && su::send_health_ping(services.system.files, child, timings.exchange)) {
      return {};
    }
    if (stand != su::ChildStand::probing && stand != su::ChildStand::unbound) {
      return refused("the journal moved past the probe without a ping");
    }
    if (clock.now_steady() >= deadline) return refused("the parent accepted no health ping within the probe window");
    clock.sleep_for(timings.poll);
  }
}

// Waits while the parent drains and hands over, and takes the lock once it
// is given up.
std::expected<OwnerLock, CoreError> take_lock(const LifeServices& services, const su::UpgradeChild& child,
                                              const UpgradeChildTimings& timings) {
  platform::Clock& clock = services.system.clock;
  const auto deadline = clock.now_steady() + timings.lock_window;
  for (;;) {
    const su::ChildStand stand = su::upgrade_child_stand(io_of(services), child);
    if (stand != su::ChildStand::probing && stand != su::ChildStand::handoff_pending) {
      return refused("the journal no longer binds this process to a hand-off");
    }
    if (stand == su::ChildStand::handoff_pending) {
      auto lock = try_acquire_owner_lock(services.system.files, child.layout.root);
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
std::expected<OwnerLock, CoreError> take_restart_lock(const LifeServices& services, const su::UpgradeChild& child,
                                                      const UpgradeChildTimings& timings) {
  platform::Clock& clock = services.system.clock;
  const auto deadline = clock.now_steady() + timings.lock_window;
  for (;;) {
    const su::ChildStand stand = su::upgrade_child_stand(io_of(services), child);
    if (stand == su::ChildStand::committed) {
      auto lock = try_acquire_owner_lock(services.system.files, child.layout.root);
      if (!lock) return std::unexpected(lock.error());
      if (*lock) return std::move(**lock);
    } else if (stand != su::ChildStand::unbound) {
      return refused("the journal binds this process to no committed generation");
    }
    if (clock.now_steady() >= deadline) {
      return refused(stand == su::ChildStand::committed
                         ? "the owner lock was not given up in time"
                         : "the journal never bound this process to the committed generation");
    }
    clock.sleep_for(timings.poll);
  }
}

bool parent_gone(const platform::ProcessProbe& probe, std::uint32_t pid,
                 const std::optional<platform::CapturedIdentity>& parent) {
  if (!parent || probe.liveness(pid) == platform::ProcessLiveness::dead) return true;
  const auto now = probe.capture(pid);
  return now && *now != *parent;
}

}  // namespace

UpgradeChildTimings upgrade_child_timings(const platform::EnvironmentLookup& env, bool dev_mode) {
  UpgradeChildTimings timings;
  if (auto percent = su::dev_handoff_windows_percent(env, dev_mode)) {
    for (std::chrono::nanoseconds* window :
         {&timings.ping_window, &timings.poll, &timings.lock_window, &timings.finalize_within}) {
      *window = su::scaled_window(*window, *percent);
    }
  }
  return timings;
}

std::expected<ClaimedUpgrade, CoreError> upgrade_child_claim(const LifeServices& services,
                                                             const UpgradeChildTimings& timings) {
  auto child = who_am_i(services);
  if (!child) return std::unexpected(child.error());
  // Captured while the parent surely runs: it waits for this child's ping,
  // or, for a restarted generation, for its finalization.
  auto parent = services.system.processes.capture(child->environment.parent_pid);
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

UpgradeActivation upgrade_child_activate(const LifeServices& services, const ClaimedUpgrade& claimed,
                                         const UpgradeChildTimings& timings, const std::function<bool()>& serving) {
  const su::SelfUpdateIo io = io_of(services);
  // A restarted generation's commit is on disk already, and its supervisor
  // waits for the finalization to step aside: it finalizes at once.
  if (!claimed.child.environment.restart) {
    auto committed = su::upgrade_child_commit(io, claimed.child);
    if (!committed || !*committed) return UpgradeActivation::not_committed;

    platform::Clock& clock = services.system.clock;
    const auto finalize_by = clock.now_steady() + timings.finalize_within;
    while (!parent_gone(services.system.processes, claimed.child.environment.parent_pid, claimed.parent) &&
           clock.now_steady() < finalize_by) {
      if (!serving()) return UpgradeActivation::stopped;
      clock.sleep_for(timings.poll);
    }
  }
  if (!serving()) return UpgradeActivation::stopped;
  auto finalized = su::upgrade_child_finalize(io, claimed.child);
  return finalized && *finalized ? UpgradeActivation::finalized : UpgradeActivation::not_finalized;
}

}  // namespace launcher_core::owner::life
