/*
 * Arbitrates commit gates between processes. A contender first takes the gate's replace lock,
 * which it keeps until the arbitration returns. Under that lock it reads the journal and the gate
 * file, then publishes, replaces or yields. Each journal helper here reads the journal afresh when
 * called, so every decision rests on the journal as it stands under the lock, not on an earlier
 * copy. finalize_gate_claim only builds a "finalize" claim and hands it to the arbitration.
 */
#include "selfupdate_records/gate_arbitration.hpp"

#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/internal/store_failure.hpp"
#include "selfupdate_records/record_store.hpp"

namespace launcher_core::selfupdate_records {
namespace {

using internal::store_failure;

// The journal as it is now, evidence numbered by the clock.
SelfUpdateResult<std::optional<SelfUpdateJournal>> journal_now(const platform::Services& services,
                                                               const SelfUpdateLayout& layout) {
  // Nothing is cached between calls, so two helpers called in one arbitration may see different
  // journals.
  return journal_read(services.files, layout, unix_seconds_now(services.clock));
}

}  // namespace

SelfUpdateResult<std::unique_ptr<platform::FileLock>> gate_replace_lock(const platform::Services& services,
                                                                        const SelfUpdateLayout& layout,
                                                                        std::string_view operation_id, GateKind kind,
                                                                        const GateLockWait& wait) {
  // The root is made first, so the first contender on a fresh root can still open and lock its
  // file.
  if (auto made = services.files.create_directories(layout.root, platform::kPrivateDirMode); !made) {
    return store_failure("gate lock dir create", layout.root, made.error());
  }
  auto root = services.files.open_directory(layout.root);
  if (!root) return store_failure("gate lock dir create", layout.root, root.error());
  const std::string name = gate_lock_file_name(operation_id, kind);
  const std::string path = root_file_path(layout, name);
  // The deadline is fixed once on the steady clock, so `window` bounds the whole wait rather than
  // each try. With the defaults of 15 s and 5 ms, that is roughly 3000 tries before the timeout.
  const auto deadline = services.clock.now_steady() + wait.window;
  for (;;) {
    // The lock is tried without waiting, so that this loop, not the platform, decides how long to
    // keep trying.
    auto lock = (*root)->lock_file(name, platform::LockMode::exclusive, platform::LockWait::no_wait);
    if (lock) return std::move(*lock);
    const platform::IoError& error = lock.error();
    // Only contention is retried. Any other error returns at once, labelled by whether it came
    // from locking or from opening.
    if (!error.contended()) {
      return store_failure(error.while_locking() ? "gate replace lock acquire" : "gate replace lock open", path,
                           error.reason());
    }
    // Never an endless wait: a holder that hangs while it holds the lock
    // must not stall every other contender with it.
    if (services.clock.now_steady() >= deadline) return store_failure("gate replace lock acquire", path, "timed out");
    services.clock.sleep_for(wait.poll);
  }
}

SelfUpdateResult<bool> commit_gate_arbitrate(const platform::Services& services, const SelfUpdateLayout& layout,
                                             std::string_view operation_id, GateKind kind, const CommitGate& claim,
                                             const GateLockWait& wait) {
  // The claim is checked before the lock is taken, so a malformed claim never waits on other
  // contenders.
  if (auto valid = commit_gate_validate(claim, operation_id); !valid) return std::unexpected(valid.error());
  // The handle in `lock` keeps the lock until return, so every read and write below happens under
  // it.
  auto lock = gate_replace_lock(services, layout, operation_id, kind, wait);
  if (!lock) return std::unexpected(lock.error());

  // The stamped copy is what gets written; the nonce comparisons below use the claim as given.
  const CommitGate stamped = commit_gate_stamp_claimant(claim, services.processes);
  auto live_nonce = journal_nonce_for_operation(services, layout, operation_id);
  if (!live_nonce) return std::unexpected(live_nonce.error());
  // Current needs a journal that names this operation and carries a nonce equal to the claim's. No
  // journal, another operation or no nonce all give false.
  const bool current = *live_nonce && bytes_eq_constant_time(**live_nonce, claim.nonce);

  const std::string gate_path = commit_gate_path(layout, operation_id, kind);
  // The gate is read again under the lock, since another contender may have published or replaced
  // it while this one waited.
  auto existing = read_root_record(services.files, layout, gate_file_name(operation_id, kind));
  if (!existing) return store_failure("commit gate re-read", gate_path, existing.error());
  if (!*existing) {
    if (!current) return false;
    // Only a current claim reaches this point, and the publication's own result is the answer.
    return commit_gate_publish(services.files, gate_path, stamped);
  }
  auto gate = commit_gate_read_json(**existing);
  if (!gate || !commit_gate_validate(*gate, operation_id) || !bytes_eq_constant_time(gate->nonce, claim.nonce)) {
    // A gate of an older binding, or no gate at all: any current claim may
    // take its place.
    if (!current) return false;
    return commit_gate_replace_stale(services.files, gate_path, stamped);
  }
  // The current binding's gate stays with its claimant while that process
  // runs, and passes on only to a claim whose child the journal still binds.
  if (!commit_gate_claimant_is_stale(*gate, services.processes)) return false;
  // The journal is read again only after the claimant is found gone, so the decision to pass the
  // gate uses the journal as it is at that moment.
  auto binds = journal_binds_claimant(services, layout, operation_id, claim);
  if (!binds) return std::unexpected(binds.error());
  if (!*binds) return false;
  return commit_gate_replace_stale(services.files, gate_path, stamped);
}

SelfUpdateResult<std::optional<std::string>> journal_nonce_for_operation(const platform::Services& services,
                                                                         const SelfUpdateLayout& layout,
                                                                         std::string_view operation_id) {
  auto journal = journal_now(services, layout);
  if (!journal) return std::unexpected(journal.error());
  // No journal and a journal of another operation both give an empty result, not an error.
  if (!*journal || (*journal)->operation_id != operation_id) return std::optional<std::string>{};
  return (*journal)->nonce;
}

SelfUpdateResult<bool> journal_binds_claimant(const platform::Services& services, const SelfUpdateLayout& layout,
                                              std::string_view operation_id, const CommitGate& gate) {
  auto journal = journal_now(services, layout);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal || (*journal)->operation_id != operation_id) return false;
  const auto bound = journal_bound_child(**journal);
  // When no child is bound, the answer is false.
  return bound && bound_child_matches(*bound, gate.child_pid, gate.child_identity(), gate.nonce);
}

SelfUpdateResult<bool> journal_still_unfinalized(const platform::Services& services, const SelfUpdateLayout& layout,
                                                 std::string_view operation_id, const BoundChild& child) {
  auto journal = journal_now(services, layout);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal || (*journal)->operation_id != operation_id) return false;
  // Unlike the other checks here, a state word that cannot be parsed is an error rather than
  // false.
  auto state = journal_state_parse(**journal);
  if (!state) return std::unexpected(state.error());
  // Any other state, for instance "stabilizing", means the winner has not committed, so this is
  // false.
  if (*state != JournalState::activation_complete) return false;
  const auto bound = journal_bound_child(**journal);
  return bound && bound_child_matches(*bound, child.pid, child.identity, child.nonce);
}

SelfUpdateResult<bool> finalize_gate_claim(const platform::Services& services, const SelfUpdateLayout& layout,
                                           std::string_view operation_id, const BoundChild& child,
                                           const GateLockWait& wait) {
  // The claim's kind and operation match the gate it competes for, so the validation in
  // commit_gate_arbitrate accepts it.
  const CommitGate claim = commit_gate_new("finalize", operation_id, child.pid, child.identity, child.nonce);
  return commit_gate_arbitrate(services, layout, operation_id, GateKind::finalize, claim, wait);
}

}  // namespace launcher_core::selfupdate_records
