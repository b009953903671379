/*
 * Takes the owner lock at startup, or decides whether this process may take it when another
 * process holds it. A free lock is returned at once. Any failure other than a held lock is passed
 * through unchanged. For a held lock, the self-update's discovery record is read and its hand-off
 * arbiter gives a verdict: acquire or revoked leads to an acquire with retries, and yield refuses
 * startup.
 */
#include <fmt/format.h>

#include "owner_life/launcher_generation_admission.hpp"

namespace launcher_core::owner_life {

std::expected<owner_state::OwnerLock, CoreError> pre_election(const LifeOperations& services, const std::string& root) {
  auto first = owner_state::acquire_owner_lock(services.system.files, root);
  if (first || !first.error().is<CoreError::LockError>()) return first;

  // Held by another process: the self-update's observer knows whether that
  // holder is a hand-off in progress, a silent holder, or a live owner.
  const auto layout = selfupdate_records::SelfUpdateLayout::of_root(root);
  std::int64_t seconds = services.system.clock.unix_seconds();
  // A clock reading before the epoch is clamped to zero, so the arbiter never sees negative
  // seconds.
  const selfupdate_handoff::ClockReadings readings{services.system.clock.now_steady(), seconds < 0 ? 0 : seconds};
  auto discovery = services.self_update.owner_discovery_read(layout);
  auto verdict =
      services.self_update.owner_handoff_arbitrate(layout, readings, selfupdate_handoff::HandoffPolicy{}, discovery);
  if (!verdict) return std::unexpected(verdict.error());

  using Kind = selfupdate_handoff::HandoffVerdict::Kind;
  // The switch only picks whether to go on. Revoking the silent holder is the arbiter's own work,
  // and it is only logged here.
  switch (verdict->kind) {
    case Kind::acquire:
      break;
    case Kind::revoked:
      services.write_stderr(fmt::format("pre-election observer revoked silent holder {} ({}); acquiring\n",
                                        verdict->pid, selfupdate_handoff::outcome_name(verdict->outcome)));
      break;
    case Kind::yield:
      // The refusal is a LockError so that the live holder keeps the lock uncontested.
      return std::unexpected(CoreError(CoreError::LockError{
          fmt::format("pre-election observer yields to a live holder ({}); refusing startup so the holder can "
                      "contend for the lock",
                      verdict->reason)}));
  }
  // The retry covers a holder that is still releasing after a revoke or an acquire verdict.
  return owner_state::acquire_owner_lock_retry(services.system.files, root, owner_state::LockRetryTiming{},
                                               services.system.clock);
}

}  // namespace launcher_core::owner_life
