/*
 * Decides what to do about a hand-off whose child had not committed yet. recover_handoff_window
 * first looks for a settled activation proof, then for signs that the window is still open, and
 * otherwise falls through to roll_back_expired. A settled proof leads to serve_proven_target,
 * which does not trust the caller's journal: it reads the journal, the generation pointer and the
 * target generation again before serving. roll_back_expired revokes the bound replacement's gate
 * when the binding validates, and ends in rollback_then_serve_source unless the revoke returns an
 * error.
 */
#include "selfupdate_handoff/handoff_window_recovery.hpp"

#include <fmt/format.h>

#include "launcher_generations/launcher_generation_verify.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_handoff/bound_process_stop.hpp"
#include "selfupdate_handoff/journal_progress_watch.hpp"
#include "selfupdate_handoff/recovery_serve.hpp"
#include "selfupdate_records/journal_predicates.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

using Outcome = protocol::SelfUpdateResult<RecoveryOutcome>;

// A settled proof of the child was handed out: the commit must be on disk
// too, with the pointer on its target and the target intact.
Outcome serve_proven_target(const RecoveryContext& context, const HandoffParts& parts) {
  platform::FileSystem& fs = parts.services.files;
  // The journal is read again from disk, not taken from the caller, so the commit check below sees
  // its current state.
  auto reread = selfupdate_records::journal_read(fs, context.layout, parts.clock.unix_seconds());
  if (!reread) return std::unexpected(std::move(reread.error()));
  if (!*reread) return std::unexpected(protocol::self_update_refusal("activation proof valid but the journal is gone"));
  const selfupdate_records::SelfUpdateJournal& journal = **reread;
  auto state = selfupdate_records::journal_state_parse(journal);
  if (!state) return std::unexpected(std::move(state.error()));
  // A valid proof with no commit on disk is Stranded, not an error: the journal and the proof
  // disagree, so neither the target nor the source is served.
  if (*state != selfupdate_records::JournalState::activation_complete) {
    return recovery::Stranded{"activation proof valid but the journal shows no commit"};
  }
  auto pointer = selfupdate_records::generation_pointer_read(fs, context.layout);
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  if (!*pointer) return std::unexpected(protocol::self_update_refusal("activation proof valid but no pointer exists"));
  const std::string& active = (*pointer)->active.build_identity;
  // An empty active identity never counts as a match, even against an empty target identity.
  if (active.empty() || active != journal.target_build_identity) {
    return recovery::Stranded{"activation proof valid but active names a different generation"};
  }
  // The commit and the pointer are already in place here, so a target that fails verification for
  // this os and arch is a refusal that calls for repair, not Stranded.
  auto version =
      launcher_generations::installed_generation_verify(fs, journal.target_generation_path, context.os, context.arch,
                                                        journal.target_version, journal.target_build_identity);
  if (!version) {
    return std::unexpected(
        protocol::self_update_refusal("committed target generation fails verification; installer repair is required"));
  }
  return recovery::ServeTarget{std::move(*version)};
}

// The window passed, or the child is gone: the operation ends.
Outcome roll_back_expired(const RecoveryContext& context, const HandoffParts& parts,
                          const selfupdate_records::SelfUpdateJournal& journal) {
  // A binding that does not validate binds no process, and no gate can be
  // claimed for it.
  const auto child = selfupdate_records::journal_bound_child(journal);
  if (!child || !selfupdate_records::journal_binding_valid(journal)) {
    return rollback_then_serve_source(context, parts, journal, "handoff journal without a bound child");
  }
  // The returned bool picks the rollback message: true when the bound replacement is unreachable,
  // false when no signal could be sent for lack of authority. An error from the gate returns
  // before any rollback.
  auto unreachable = revoke_bound_replacement(context.layout, parts, context.policy.poll_interval, journal, *child,
                                              selfupdate_records::GateKind::handoff);
  if (!unreachable) return std::unexpected(std::move(unreachable.error()));
  return rollback_then_serve_source(
      context, parts, journal,
      *unreachable ? "handoff supervision window expired; bound replacement unreachable"
                   : "handoff supervision window expired; no termination authority, no signal sent");
}

}  // namespace

Outcome recover_handoff_window(const RecoveryContext& context, const HandoffParts& parts,
                               const selfupdate_records::SelfUpdateJournal& journal, std::chrono::seconds window) {
  const std::uint64_t end = journal_window_end(journal.updated_at, window);
  // A journal without a child pid gives pid 0; the child_pid check in the gone test below then
  // skips that test, so such a journal is never judged gone by its pid.
  const std::uint32_t pid = pid_within_32_bits(journal.child_pid.value_or(0));
  for (int look = 1; look <= 2; ++look) {
    // Rebuilt on each look, so the second look uses the control's discovery epoch as it stands
    // after the watch, not as it was before.
    const selfupdate_records::ExpectedActivation expected{
        journal.operation_id, journal.nonce.value_or(""), journal.target_build_identity,
        parts.control.discovery_epoch(), journal.child_pid.value_or(0)};
    if (auto proof = parts.control.query_activation(expected);
        proof && selfupdate_records::activation_proof_settled(expected, *proof)) {
      return serve_proven_target(context, parts);
    }
    // The second look never reaches the watch, so each call watches the journal at most once.
    if (look == 2 || parts.clock.unix_seconds() >= end) break;
    // Gone needs both conditions: no identity can be captured and the status is not running. A
    // process that answers running keeps the window open even when its identity cannot be read.
    if (journal.child_pid && !parts.processes.identity(pid) &&
        parts.processes.status(pid).kind != ChildStatus::Kind::running) {
      break;
    }
    // Example: with updated_at 1000 and the clock at 990, this test fails, so the window cannot be
    // judged by time and the journal is watched instead.
    if (parts.clock.unix_seconds() >= journal.updated_at) {
      return recovery::WindowOpen{fmt::format("handoff supervision window for '{}' still open", journal.operation_id)};
    }
    auto progressed = watch_journal_progress(context.layout, parts, context.policy.poll_interval, journal, window);
    if (!progressed) return std::unexpected(std::move(progressed.error()));
    if (*progressed) {
      return recovery::WindowOpen{
          fmt::format("handoff progress observed for '{}'; winner contends", journal.operation_id)};
    }
  }
  // Reached when the window has ended, the child is gone, or the second look still found no
  // settled proof.
  return roll_back_expired(context, parts, journal);
}

}  // namespace launcher_core::selfupdate_handoff
