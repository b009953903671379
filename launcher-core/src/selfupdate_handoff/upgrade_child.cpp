/*
 * Carries the probe child's journal steps, from handoff_pending to stabilizing to
 * activation_complete and then to the cleared binding. Each step rereads the journal through
 * binding_journal and writes only if the operation id and the bound pid, identity and nonce all
 * still match. Commit and finalize first win a gate, then read the journal again, because the
 * parent may move the journal during arbitration. Write failures return their error. A journal
 * that no longer binds the child, or a lost gate, writes nothing and answers none or false.
 */
#include "selfupdate_handoff/upgrade_child.hpp"

#include <string>
#include <utility>

#include "command_table/self_update_commands.hpp"
#include "discovery/discovery_record.hpp"
#include "json/json.hpp"
#include "selfupdate_handoff/owner_line_client.hpp"
#include "selfupdate_records/commit_gate_store.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

using protocol::CoreError;

// Packs the child's pid, identity and nonce into the bound-child triple that the finalize gate
// records.
selfupdate_records::BoundChild bound_of(const UpgradeChild& child) {
  return selfupdate_records::BoundChild{child.pid, child.identity, child.environment.nonce};
}

// The journal read now when it names the child's operation and binds this
// very child; none otherwise, a journal that cannot be read included.
std::optional<selfupdate_records::SelfUpdateJournal> binding_journal(const platform::Services& services,
                                                                     const UpgradeChild& child) {
  auto journal = selfupdate_records::journal_read(services.files, child.layout,
                                                  selfupdate_records::unix_seconds_now(services.clock));
  // A read error, no journal at all, and a journal for another operation all answer none. Callers
  // cannot tell these cases apart.
  if (!journal || !*journal || (*journal)->operation_id != child.environment.journal_id) return std::nullopt;
  const auto bound = selfupdate_records::journal_bound_child(**journal);
  // Pid, identity and nonce must all match. A journal bound to another child, or to no child, is
  // not this child's.
  if (!bound || !selfupdate_records::bound_child_matches(*bound, child.pid, child.identity, child.environment.nonce))
    return std::nullopt;
  return std::move(**journal);
}

// The operation's "finalize" gate is this very claim, published by this
// process in an earlier attempt whose journal write failed: the gate
// stays with its claimant while it runs, so it is still this child's to
// finalize.
bool holds_own_finalize_gate(const platform::Services& services, const UpgradeChild& child) {
  const std::string& operation = child.environment.journal_id;
  auto existing = selfupdate_records::read_root_record(
      services.files, child.layout,
      selfupdate_records::gate_file_name(operation, selfupdate_records::GateKind::finalize));
  if (!existing || !*existing) return false;
  auto gate = selfupdate_records::commit_gate_read_json(**existing);
  // Rebuilds the gate this process would have published, with its claimant stamped from this
  // process's identity now. It then compares every field, so a gate published for another pid,
  // identity or nonce, or by another process, differs.
  const selfupdate_records::CommitGate own = selfupdate_records::commit_gate_stamp_claimant(
      selfupdate_records::commit_gate_new("finalize", operation, child.pid, child.identity, child.environment.nonce),
      services.processes);
  // A rebuilt gate with claimant pid 0 names no publisher, so even an equal gate proves nothing
  // and the answer is false.
  return gate && own.claimant_pid != 0 && *gate == own;
}

}  // namespace

protocol::HealthPing upgrade_child_ping(const UpgradeChild& child) {
  return {child.environment.journal_id, child.environment.nonce, child.build_identity, child.version, child.pid};
}

bool send_health_ping(platform::FileSystem& fs, const UpgradeChild& child, std::chrono::nanoseconds timeout) {
  auto record = discovery::read_discovery(fs, child.layout.root);
  // A discovery record naming any pid other than the parent's is refused without a call.
  if (!record || record->pid != child.environment.parent_pid) return false;
  auto answer = owner_call_once<command_table::SelfUpdateHealthPing>(*record, upgrade_child_ping(child), timeout);
  // Any answer other than "accepted", including a failed call, is false.
  return answer && answer->status == "accepted";
}

ChildStand upgrade_child_stand(const platform::Services& services, const UpgradeChild& child) {
  const auto journal = binding_journal(services, child);
  if (!journal) return ChildStand::unbound;
  // A state word that does not parse is read as idle and falls to unbound. The same happens for
  // idle and for every state not listed.
  switch (journal->state_word().value_or(selfupdate_records::JournalState::idle)) {
    case selfupdate_records::JournalState::probing:
      return ChildStand::probing;
    case selfupdate_records::JournalState::handoff_pending:
      return ChildStand::handoff_pending;
    case selfupdate_records::JournalState::stabilizing:
      return ChildStand::stabilizing;
    case selfupdate_records::JournalState::activation_complete:
      return ChildStand::committed;
    default:
      return ChildStand::unbound;
  }
}

protocol::SelfUpdateResult<selfupdate_records::SelfUpdateJournal> upgrade_child_stabilize(
    const platform::Services& services, const UpgradeChild& child) {
  auto journal = binding_journal(services, child);
  // state_word() is compared as an optional, so an unparsed state also fails this check.
  if (!journal || journal->state_word() != selfupdate_records::JournalState::handoff_pending) {
    return std::unexpected(
        CoreError(CoreError::SelfUpdateBlocked{"upgrade child is not bound by a hand-off in progress"}));
  }
  // Only the state and the timestamp change. The child's binding stays, because the later steps
  // still need it.
  journal->state = "stabilizing";
  journal->updated_at = selfupdate_records::unix_seconds_now(services.clock);
  if (auto written = selfupdate_records::journal_write(services.files, child.layout, *journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*journal);
}

protocol::SelfUpdateResult<std::optional<selfupdate_records::SelfUpdateJournal>> upgrade_child_commit(
    const platform::Services& services, const UpgradeChild& child, const selfupdate_records::GateLockWait& wait) {
  // Rereads the journal on every call, so each check sees what is on disk at that moment rather
  // than the first read.
  const auto stabilizing = [&] {
    auto journal = binding_journal(services, child);
    if (!journal || journal->state_word() != selfupdate_records::JournalState::stabilizing) journal.reset();
    return journal;
  };
  // A gate, once claimed, stays with its claimant: it is claimed only for a
  // journal this child stands in, and one that moved on meanwhile is not
  // written either.
  if (!stabilizing()) return std::nullopt;
  const std::string& operation = child.environment.journal_id;
  const selfupdate_records::CommitGate claim =
      selfupdate_records::commit_gate_new("commit", operation, child.pid, child.identity, child.environment.nonce);
  auto won = selfupdate_records::commit_gate_arbitrate(services, child.layout, operation,
                                                       selfupdate_records::GateKind::handoff, claim, wait);
  if (!won) return std::unexpected(std::move(won.error()));
  // A lost arbitration writes nothing and answers none.
  if (!*won) return std::nullopt;
  // Checked again after the gate is won, because arbitration may wait on a lock while the journal
  // moves on.
  auto journal = stabilizing();
  if (!journal) return std::nullopt;
  journal->state = "activation_complete";
  journal->updated_at = selfupdate_records::unix_seconds_now(services.clock);
  if (auto written = selfupdate_records::journal_write(services.files, child.layout, *journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return journal;
}

protocol::SelfUpdateResult<bool> upgrade_child_finalize(const platform::Services& services, const UpgradeChild& child,
                                                        const selfupdate_records::GateLockWait& wait) {
  const auto committed = [&] {
    auto journal = binding_journal(services, child);
    if (!journal || journal->state_word() != selfupdate_records::JournalState::activation_complete) journal.reset();
    return journal;
  };
  // A gate, once claimed, stays with its claimant: it is claimed only for
  // a commit this child made.
  if (!committed()) return false;
  auto won = selfupdate_records::finalize_gate_claim(services, child.layout, child.environment.journal_id,
                                                     bound_of(child), wait);
  if (!won) return std::unexpected(std::move(won.error()));
  // A lost claim still goes ahead when the gate turns out to be this process's own claim from an
  // earlier attempt. Any other holder ends the finalization with false.
  if (!*won && !holds_own_finalize_gate(services, child)) return false;
  auto journal = committed();
  if (!journal) return false;
  // The state stays activation_complete. Only the pid, identity and nonce that bound this child
  // are cleared.
  journal->child_pid.reset();
  journal->child_process_identity.reset();
  journal->nonce.reset();
  journal->updated_at = selfupdate_records::unix_seconds_now(services.clock);
  if (auto written = selfupdate_records::journal_write(services.files, child.layout, *journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return true;
}

}  // namespace launcher_core::selfupdate_handoff
