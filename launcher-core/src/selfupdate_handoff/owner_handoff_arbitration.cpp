/*
 * Decides what an owner candidate does when it finds the owner lock held during a self-update. An
 * Arbitration object runs its phases in order. It tries the lock once, then reads the journal for
 * a live child bound in a watched state. Next it polls for a stop request, a freed lock, a journal
 * that moved on, the discovery record and a settled activation proof. If the window passes
 * undecided, it claims the operation's gate. The winner stops the bound child by signal, or falls
 * back to a cooperative wait. The free functions below serve as those steps and are also declared
 * for other callers.
 */
#include "selfupdate_handoff/owner_handoff_arbitration.hpp"

#include "discovery/discovery_record.hpp"
#include "owner_state/owner_lock.hpp"
#include "selfupdate_handoff/activation_probes.hpp"
#include "selfupdate_records/gate_arbitration.hpp"
#include "selfupdate_records/journal_predicates.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

using Verdict = protocol::SelfUpdateResult<HandoffVerdict>;

// A default verdict is `acquire`, with an empty reason and pid 0.
HandoffVerdict acquire() { return {}; }
HandoffVerdict yield(std::string_view reason) { return {HandoffVerdict::Kind::yield, std::string(reason)}; }

// Any other state, "idle" included, means no watch and an immediate `acquire`.
bool watched_state(selfupdate_records::JournalState state) {
  return state == selfupdate_records::JournalState::probing ||
         state == selfupdate_records::JournalState::handoff_pending ||
         state == selfupdate_records::JournalState::stabilizing ||
         state == selfupdate_records::JournalState::activation_complete;
}

// The journal as the arbitration first saw it: what it watches for change
// and what the gates are claimed about.
struct Watched {
  selfupdate_records::SelfUpdateJournal journal;
  // The default is a placeholder; `run` overwrites `watched_` before `observe` or the gate reads
  // it.
  selfupdate_records::JournalState state = selfupdate_records::JournalState::idle;
  selfupdate_records::BoundChild child;
};

// Holds references to the caller's layout, policy and parts, so it lives only for one call of
// owner_handoff_arbitrate. `run` fills `watched_`, and `observe`, `decide_by_gate` and `revoke`
// read it in that order.
class Arbitration {
 public:
  Arbitration(const selfupdate_records::SelfUpdateLayout& layout, const HandoffPolicy& policy,
              const HandoffParts& parts)
      : layout_(layout), policy_(policy), t_(parts) {}

  Verdict run() {
    auto first = owner_state::acquire_owner_lock(t_.services.files, layout_.root);
    if (first) return acquire();
    // Only contention for the lock leads to arbitration; any other lock error is returned as it
    // is.
    if (!first.error().is<protocol::CoreError::LockError>()) return std::unexpected(std::move(first.error()));

    auto watched = watched_binding();
    if (!watched) return std::unexpected(std::move(watched.error()));
    // With no watched binding the candidate takes the lock, and its ordinary lock retry settles
    // any contention that remains.
    if (!*watched) return acquire();
    watched_ = std::move(**watched);

    auto observed = observe();
    if (!observed) return std::unexpected(std::move(observed.error()));
    // `observe` gives three outcomes: an error, a verdict, or none when the window passed, which
    // falls through to the gate.
    if (*observed) return std::move(**observed);
    return decide_by_gate();
  }

 private:
  // The journal when it binds a live child to a hand-off in flight or a
  // commit not yet finalized; none when the candidate may contend at once.
  protocol::SelfUpdateResult<std::optional<Watched>> watched_binding() {
    auto journal = selfupdate_records::journal_read(t_.services.files, layout_, t_.clock.unix_seconds());
    if (!journal) return std::unexpected(std::move(journal.error()));
    if (!*journal) return std::nullopt;
    auto state = selfupdate_records::journal_state_parse(**journal);
    // A state that does not parse is returned as an error, not treated as `acquire`.
    if (!state) return std::unexpected(std::move(state.error()));
    if (!watched_state(*state)) return std::nullopt;
    auto child = selfupdate_records::journal_bound_child(**journal);
    // Neither a missing binding nor a pid whose live identity differs (gone or reused) binds a
    // live child.
    if (!child) return std::nullopt;
    const auto now = t_.processes.identity(bound_process_of(*child).pid);
    if (!now || *now != child->identity) return std::nullopt;
    return Watched{std::move(**journal), *state, std::move(*child)};
  }

  // Watches the holder until the window passes; a verdict when one of the
  // looks decides, none when the window passed without one.
  protocol::SelfUpdateResult<std::optional<HandoffVerdict>> observe() {
    const BoundProcess bound = bound_process_of(watched_.child);
    // The window is counted on the monotonic clock. Every round completes all its looks before the
    // deadline test, so a zero window still looks once.
    const auto deadline = t_.clock.monotonic_now() + policy_.handoff_supervision_window;
    for (;;) {
      // Asked to stop, the candidate leaves without a verdict: none of the
      // verdicts is true of a holder it stopped watching.
      if (t_.control.stop_requested()) {
        return std::unexpected(protocol::CoreError::Cancelled{watched_.journal.operation_id});
      }
      // The lock is only tried here; getting it ends the arbitration with `acquire`.
      auto lock = owner_state::try_acquire_owner_lock(t_.services.files, layout_.root);
      if (!lock) return std::unexpected(std::move(lock.error()));
      if (*lock) return acquire();

      auto journal = selfupdate_records::journal_read(t_.services.files, layout_, t_.clock.unix_seconds());
      if (!journal) return std::unexpected(std::move(journal.error()));
      // Compared against the operation and `updated_at` first seen. A journal that has vanished
      // does not count as moved on.
      if (*journal &&
          selfupdate_records::journal_moved_on(watched_.journal.operation_id, watched_.journal.updated_at, **journal)) {
        return acquire();
      }

      // `poll_interval` also bounds each step of the probe's exchange with the record's holder.
      switch (discovery_holder_probe(t_.services.files, layout_.root, t_.processes, bound, policy_.poll_interval)) {
        case HolderProbe::proven:
          return yield(kHolderProvesEndpoint);
        case HolderProbe::foreign:
          return yield(kForeignOwnerLive);
        case HolderProbe::undecided:
          break;
      }

      // The epoch is read afresh each round, while the nonce and pid stay those of the child first
      // bound.
      const selfupdate_records::ExpectedActivation expected{watched_.journal.operation_id, watched_.child.nonce,
                                                            watched_.journal.target_build_identity,
                                                            t_.control.discovery_epoch(), watched_.child.pid};
      if (auto proof = t_.control.query_activation(expected);
          proof && selfupdate_records::activation_proof_settled(expected, *proof)) {
        return yield(kHolderServesProof);
      }

      if (t_.clock.monotonic_now() >= deadline) return std::nullopt;
      t_.clock.sleep(policy_.poll_interval);
    }
  }

  // The window passed with the holder silent: the operation's gate decides
  // who may act on it.
  Verdict decide_by_gate() {
    const std::string& operation = watched_.journal.operation_id;
    const selfupdate_records::BoundChild& child = watched_.child;
    // A committed journal is arbitrated on the "finalize" gate. Every other watched state goes to
    // the "handoff" gate with a "terminate" claim.
    if (watched_.state == selfupdate_records::JournalState::activation_complete) {
      const selfupdate_records::CommitGate claim =
          selfupdate_records::commit_gate_new("finalize", operation, child.pid, child.identity, child.nonce);
      auto won = selfupdate_records::commit_gate_arbitrate(t_.services, layout_, operation,
                                                           selfupdate_records::GateKind::finalize, claim);
      if (!won) return std::unexpected(std::move(won.error()));
      // Losing the gate leaves the holder to whoever won it.
      if (!*won) return yield(kFinalizeOwnedByWinner);
      auto unfinalized = selfupdate_records::journal_still_unfinalized(t_.services, layout_, operation, child);
      if (!unfinalized) return std::unexpected(std::move(unfinalized.error()));
      // Once the journal no longer awaits finalizing for this child, there is nothing to stop.
      if (!*unfinalized) return acquire();
      return revoke();
    }
    const selfupdate_records::CommitGate claim =
        selfupdate_records::commit_gate_new("terminate", operation, child.pid, child.identity, child.nonce);
    auto won = selfupdate_records::commit_gate_arbitrate(t_.services, layout_, operation,
                                                         selfupdate_records::GateKind::handoff, claim);
    if (!won) return std::unexpected(std::move(won.error()));
    if (!*won) return yield(kHandoffOwnedByCommitter);
    auto journal = selfupdate_records::journal_read(t_.services.files, layout_, t_.clock.unix_seconds());
    if (!journal) return std::unexpected(std::move(journal.error()));
    // The journal is read again after the win, because the window may have changed it. If it is
    // gone, or no longer binds this child to the operation, nothing is stopped.
    if (!*journal || !selfupdate_records::journal_in_flight_binds(operation, child, **journal)) return acquire();
    return revoke();
  }

  // The gate is this process's and the journal still binds the child.
  HandoffVerdict revoke() {
    switch (signal_bound_winner(t_.processes, watched_.child)) {
      case CooperativeShutdownOutcome::Signaled:
        return {HandoffVerdict::Kind::revoked, "", bound_process_of(watched_.child).pid,
                CooperativeShutdownOutcome::Signaled};
      case CooperativeShutdownOutcome::AlreadyGone:
      case CooperativeShutdownOutcome::RefusedNonceMismatch:
        // A child already gone, or one whose nonce no longer matches, is not signalled; the lock
        // is simply taken.
        return acquire();
      case CooperativeShutdownOutcome::RefusedCooperative:
        break;
    }
    // A refused signal falls back to a cooperative stop, waiting the default
    // `kCooperativeStopWindow`.
    return cooperative_holder_wait(layout_, t_.processes, t_.clock, policy_.poll_interval, watched_.child);
  }

  const selfupdate_records::SelfUpdateLayout& layout_;
  const HandoffPolicy& policy_;
  const HandoffParts& t_;
  Watched watched_;
};

}  // namespace

Verdict owner_handoff_arbitrate(const selfupdate_records::SelfUpdateLayout& layout, const HandoffPolicy& policy,
                                const HandoffParts& parts) {
  // The Arbitration is a temporary, so its references never outlive the call.
  return Arbitration(layout, policy, parts).run();
}

HolderProbe discovery_holder_probe(platform::FileSystem& fs, const std::string& data_root,
                                   const HandoffProcessOps& processes, const BoundProcess& bound,
                                   std::chrono::nanoseconds timeout) {
  auto record = discovery::read_discovery(fs, data_root);
  // A missing or unreadable record decides nothing.
  if (!record) return HolderProbe::undecided;
  const auto identity = processes.identity(record->pid);
  // Example: bound pid 10 and record pid 20. If 20 is a live process the record is foreign; if 20
  // has no identity, the probe is undecided.
  if (record->pid != bound.pid) return identity ? HolderProbe::foreign : HolderProbe::undecided;
  // The same pid with a different identity is a different process, and proves nothing.
  if (!identity || *identity != bound.identity) return HolderProbe::undecided;
  // Only a snapshot served in time proves the holder; a timeout leaves it undecided.
  return bound_holder_serves_snapshot(*record, timeout) ? HolderProbe::proven : HolderProbe::undecided;
}

HandoffVerdict cooperative_holder_wait(const selfupdate_records::SelfUpdateLayout& layout, HandoffProcessOps& processes,
                                       HandoffClock& clock, std::chrono::nanoseconds poll,
                                       const selfupdate_records::BoundChild& child, std::chrono::nanoseconds window) {
  const BoundProcess process = bound_process_of(child);
  // Any reply other than `accepted` yields without waiting and without a signal.
  if (processes.cooperative_shutdown(layout, process, child.nonce) != CooperativeShutdownReply::accepted) {
    return yield(kCooperationImpossible);
  }
  // Polls every `poll` until the process stops or `window` runs out.
  if (wait_until_stopped(processes, clock, poll, process, window)) return acquire();
  return yield(kCooperativeWaitExpired);
}

std::optional<std::string> owner_discovery_read(platform::FileSystem& fs, const std::string& data_root) {
  auto record = discovery::read_discovery(fs, data_root);
  if (!record) return std::nullopt;
  // The epoch is moved out of the local record rather than copied.
  return std::move(record->epoch);
}

}  // namespace launcher_core::selfupdate_handoff
