/*
 * Settles a journal left in "probing". Unless the gate returns an error, it ends in
 * rollback_then_serve_source, and only the reason it records depends on whether the bound probe
 * child was revoked.
 */
#include "selfupdate_handoff/probing_recovery.hpp"

#include "selfupdate_handoff/bound_process_stop.hpp"
#include "selfupdate_handoff/recovery_serve.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {

protocol::SelfUpdateResult<RecoveryOutcome> recover_probing_journal(
    const RecoveryContext& context, const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal) {
  // A binding that does not validate binds no process, and no gate can be
  // claimed for it.
  const auto child = selfupdate_records::journal_bound_child(journal);
  // Both must hold: a bound child must be extractable and the journal's binding must validate.
  if (!child || !selfupdate_records::journal_binding_valid(journal)) {
    return rollback_then_serve_source(context, parts, journal, "probing journal without a bound child");
  }
  // Revocation goes through the "handoff" gate and polls at the policy's interval; true means the
  // child could not be reached after the revocation, which picks the first reason.
  auto unreachable = revoke_bound_replacement(context.layout, parts, context.policy.poll_interval, journal, *child,
                                              selfupdate_records::GateKind::handoff);
  if (!unreachable) return std::unexpected(std::move(unreachable.error()));
  return rollback_then_serve_source(context, parts, journal,
                                    *unreachable ? "probe child unreachable after parent loss"
                                                 : "probe child unproven after parent loss; no signal sent");
}

}  // namespace launcher_core::selfupdate_handoff
