/*
 * Stops a process the journal binds, addressed by its pid and the identity it was bound with.
 * `bound_process_of` turns the journal's child into the process table's address, and every stop
 * here goes through it. `wait_until_stopped` polls the table against the hand-off clock's
 * monotonic time. `revoke_bound_replacement` wins a commit gate, reads the journal again and
 * confirms the child's claim before it signals or asks for a cooperative stop.
 */
#include "selfupdate_handoff/bound_process_stop.hpp"

#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/gate_arbitration.hpp"

namespace launcher_core::selfupdate_handoff {

BoundProcess bound_process_of(const selfupdate_records::BoundChild& child) {
  return BoundProcess{pid_within_32_bits(child.pid), child.identity};
}

CooperativeShutdownOutcome signal_bound_winner(HandoffProcessOps& processes,
                                               const selfupdate_records::BoundChild& child) {
  // Both nonce arguments are the journal's nonce, because the caller has already confirmed it.
  return processes.terminate_bound(bound_process_of(child), child.nonce, child.nonce, StopRoute::by_pid);
}

bool wait_until_stopped(HandoffProcessOps& processes, HandoffClock& clock, std::chrono::nanoseconds poll,
                        const BoundProcess& process, std::chrono::nanoseconds window) {
  // The deadline is fixed once, before the first look, so slow status calls use up the window
  // rather than extending it.
  const auto deadline = clock.monotonic_now() + window;
  for (;;) {
    // The status is looked at before the deadline, so a process that is already gone gives true
    // even with a zero window.
    if (processes.status(process.pid).kind != ChildStatus::Kind::running) return true;
    if (clock.monotonic_now() >= deadline) return false;
    clock.sleep(poll);
  }
}

bool cooperative_stop_and_wait(const selfupdate_records::SelfUpdateLayout& layout, HandoffProcessOps& processes,
                               HandoffClock& clock, std::chrono::nanoseconds poll,
                               const selfupdate_records::BoundChild& child, std::chrono::nanoseconds window) {
  const BoundProcess process = bound_process_of(child);
  (void)processes.cooperative_shutdown(layout, process, child.nonce);
  return wait_until_stopped(processes, clock, poll, process, window);
}

protocol::SelfUpdateResult<bool> revoke_bound_replacement(const selfupdate_records::SelfUpdateLayout& layout,
                                                          const HandoffParts& parts, std::chrono::nanoseconds poll,
                                                          const selfupdate_records::SelfUpdateJournal& journal,
                                                          const selfupdate_records::BoundChild& child,
                                                          selfupdate_records::GateKind kind) {
  const selfupdate_records::CommitGate claim =
      selfupdate_records::commit_gate_new("terminate", journal.operation_id, child.pid, child.identity, child.nonce);
  auto won = selfupdate_records::commit_gate_arbitrate(parts.services, layout, journal.operation_id, kind, claim);
  if (!won) return std::unexpected(std::move(won.error()));
  // The gate's errors are passed up. A lost arbitration returns false before the journal is read
  // or anything is signalled.
  if (!*won) return false;

  // The commit may have landed while the gate was contended: a committed
  // replacement is the winner, never a process to stop.
  auto reread = selfupdate_records::journal_read(parts.services.files, layout, parts.clock.unix_seconds());
  if (!reread) return std::unexpected(std::move(reread.error()));
  // A journal that is absent on the second read does not count as committed; only a parsed
  // "activation_complete" state stops the revoke.
  if (*reread) {
    auto state = selfupdate_records::journal_state_parse(**reread);
    if (!state) return std::unexpected(std::move(state.error()));
    if (*state == selfupdate_records::JournalState::activation_complete) return false;
  }

  const auto confirmed = parts.control.lookup_child_claim(journal.operation_id);
  // No claim from the control, or a claim held under another nonce (compared in constant time),
  // gives false with nothing signalled. An `InertControl` never has a claim, so a pass driven by
  // it always ends here.
  if (!confirmed || !selfupdate_records::bytes_eq_constant_time(confirmed->nonce, child.nonce)) return false;
  if (parts.processes.termination_mode() == TerminationMode::cooperative) {
    // The default window of 30 seconds applies.
    return cooperative_stop_and_wait(layout, parts.processes, parts.clock, poll, child);
  }
  const auto outcome =
      parts.processes.terminate_bound(bound_process_of(child), child.nonce, confirmed->nonce, StopRoute::by_pid);
  // `RefusedCooperative`, and any other outcome, counts as not stopped.
  return outcome == CooperativeShutdownOutcome::Signaled || outcome == CooperativeShutdownOutcome::AlreadyGone;
}

}  // namespace launcher_core::selfupdate_handoff
