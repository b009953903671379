/*
 * Drives a hand-off as a single run of ParentHandoff over the caller's request, parts and lock
 * slot. run checks that the journal is staged, spawns the target's entry point with the hand-off
 * variables, and records the child's pid and identity in a "probing" journal. It then waits for
 * the health ping and drains admissions. hand_over writes the pointer and a "handoff_pending"
 * journal, withdraws discovery and releases the lock, and await_activation then polls for a
 * settled proof. The nonce and the bound child are shared by every later step: the ping, the
 * terminate gate, the finalize gate and stop_child are all checked against them.
 */
#include "selfupdate_handoff/parent_handoff.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "launcher_generations/launcher_generation_entry_check.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_handoff/handoff_answers.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"
#include "selfupdate_handoff/journal_rollback.hpp"
#include "selfupdate_records/journal_predicates.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

using protocol::CoreError;
using Outcome = protocol::SelfUpdateResult<HandoffOutcome>;

// The reasons a hand-off carries, in the journal or in its outcome.
constexpr std::string_view kIdentityUninspectable = "probe identity uninspectable after spawn";
constexpr std::string_view kHealthTimeout = "probe health timeout";
constexpr std::string_view kChildDied = "probe child died";
constexpr std::string_view kDrainTimeout = "admission drain timeout";
// This reason and the next two end in Stranded, which carries no journal; the others go with a
// rollback.
constexpr std::string_view kIdentityChanged = "activation proof valid but the prepared process identity changed";
constexpr std::string_view kNoProofFinalizeLost =
    "activation commit won the gate but serves no valid proof; finalize arbitration lost";
constexpr std::string_view kSupersededInFinalize = "commit superseded during finalize arbitration; no signal sent";
constexpr std::string_view kActivationTimeout = "post-release activation timeout";
constexpr std::string_view kProofLessCommitRevoked = "post-commit supervision revoked the proof-less commit";

// The hand-off once the child runs: everything it needs to decide, and
// roll back, from then on.
class ParentHandoff {
 public:
  // Holds references only: the request, the parts and the caller's lock slot must outlive the run,
  // which they do because the object is a temporary inside self_update_parent_handoff.
  ParentHandoff(const HandoffRequest& request, const HandoffParts& parts, std::optional<owner_state::OwnerLock>& lock)
      : request_(request), t_(parts), lock_(lock) {}

  Outcome run() {
    // A copy of the journal, because later steps move it and change its state.
    selfupdate_records::SelfUpdateJournal staged = request_.journal;
    auto state = selfupdate_records::journal_state_parse(staged);
    if (!state) return std::unexpected(std::move(state.error()));
    if (*state != selfupdate_records::JournalState::staged) {
      return std::unexpected(protocol::self_update_refusal(
          fmt::format("parent handoff requires a staged journal, found '{}'", staged.state)));
    }
    // The entry point is resolved for the running build's os inside the target generation.
    auto entry =
        launcher_generations::runnable_entry_point(t_.services.files, staged.target_generation_path, request_.os);
    if (!entry) return std::unexpected(std::move(entry.error()));

    // A fresh nonce for each hand-off; it goes into the child's variables, the probing journal,
    // the expected ping and activation, and both gates.
    nonce_ = t_.services.random.two_uuids_hex();
    auto environment =
        upgrade_child_environment(t_.services.environment.variables(),
                                  handoff_environment_pairs(staged, request_.layout, nonce_, request_.parent_pid));
    auto pid = t_.processes.spawn(*entry, environment);
    // The journal stays "staged"; the next start rolls it back.
    if (!pid) return std::unexpected(std::move(pid.error()));
    child_.pid = *pid;

    // The pid alone is not enough: gates and stops bind pid and identity together, so a child
    // whose identity cannot be read is killed at once.
    auto identity = t_.processes.identity(child_.pid);
    if (!identity) {
      (void)t_.processes.kill_registered(child_.pid);
      // Rolled back from the staged journal, since "probing" was never written.
      return roll_back(staged, kIdentityUninspectable);
    }
    child_.identity = *identity;

    selfupdate_records::SelfUpdateJournal probing = std::move(staged);
    probing.state = "probing";
    probing.child_pid = child_.pid;
    probing.child_process_identity = child_.identity;
    probing.nonce = nonce_;
    probing.parent_pid = request_.parent_pid;
    probing.updated_at = t_.clock.unix_seconds();
    // A failed write returns the error without a rollback, and nothing stops the child here.
    if (auto written = selfupdate_records::journal_write(t_.services.files, request_.layout, probing); !written) {
      return std::unexpected(std::move(written.error()));
    }
    t_.control.journal_recorded(probing);

    // The order matters: ping, then the drain, then the hand-over. A drain that fails rolls back
    // with `fenced`, because admissions are already shut.
    if (!await_health_ping(probing)) return health_timeout(probing);
    if (!t_.control.drain_admissions(request_.drain_window)) return roll_back(probing, kDrainTimeout, true);
    return hand_over(std::move(probing));
  }

 private:
  Outcome roll_back(const selfupdate_records::SelfUpdateJournal& journal, std::string_view reason,
                    bool fenced = false) {
    // self_update_rollback returns the journal it leaves, and the outcome carries that journal,
    // not the one passed in.
    auto rolled = self_update_rollback(t_.services.files, request_.layout, journal, reason, t_.clock, t_.control);
    if (!rolled) return std::unexpected(std::move(rolled.error()));
    return handoff::RolledBack{std::string(reason), std::move(*rolled), fenced};
  }

  // Pings that are not the child's are passed over; the window is the
  // policy's, measured from the journal's write.
  bool await_health_ping(const selfupdate_records::SelfUpdateJournal& probing) {
    const protocol::HealthPing expected{probing.operation_id, nonce_, probing.target_build_identity,
                                        probing.target_version, child_.pid};
    // The window starts right after the probing journal was written and the control was told.
    const auto deadline = t_.clock.monotonic_now() + request_.policy.probe_window;
    for (;;) {
      const auto now = t_.clock.monotonic_now();
      // With a 10 s probe window, a non-matching ping after 3 s loops again with 7 s left; once
      // the time runs out the wait ends false.
      if (now >= deadline) return false;
      auto ping = t_.control.wait_health_ping(expected, deadline - now);
      if (ping && health_ping_matches(expected, *ping)) return true;
    }
  }

  // A child that still runs is stopped before the rollback, and only as the
  // probe child of this hand-off: once the "handoff" gate is won for
  // "terminate", as the process spawned, with the nonce. One that ended (or
  // is another process now, or whose gate another holds) is left alone.
  Outcome health_timeout(const selfupdate_records::SelfUpdateJournal& probing) {
    // No gate is claimed for a child that is no longer running.
    if (t_.processes.status(child_.pid).kind != ChildStatus::Kind::running) return roll_back(probing, kChildDied);
    auto won = claim_terminate(probing);
    // A gate error returns without a rollback; a lost gate still rolls back with "probe health
    // timeout", but signals nothing.
    if (!won) return std::unexpected(std::move(won.error()));
    if (*won) (void)stop_child();
    return roll_back(probing, kHealthTimeout);
  }

  protocol::SelfUpdateResult<bool> claim_terminate(const selfupdate_records::SelfUpdateJournal& journal) {
    // The terminate claim binds the operation, the pid, the identity and the nonce.
    const selfupdate_records::CommitGate terminate =
        selfupdate_records::commit_gate_new("terminate", journal.operation_id, child_.pid, child_.identity, nonce_);
    return selfupdate_records::commit_gate_arbitrate(t_.services, request_.layout, journal.operation_id,
                                                     selfupdate_records::GateKind::handoff, terminate);
  }

  bool is_spawned_child() const {
    // False when the identity cannot be read or differs, such as after the pid was reused.
    const auto now = t_.processes.identity(child_.pid);
    return now && *now == child_.identity;
  }

  // The pointer names the target before the journal says "handoff_pending",
  // and the discovery record goes before the lock does.
  Outcome hand_over(selfupdate_records::SelfUpdateJournal probing) {
    const selfupdate_records::GenerationSlot source{probing.source_generation_path, probing.source_build_identity};
    const selfupdate_records::GenerationSlot target{probing.target_generation_path, probing.target_build_identity};
    // The pointer records both slots, so the source stays named next to the target.
    auto pointer = selfupdate_records::generation_pointer_write(t_.services.files, request_.layout, source, target);
    if (!pointer) return std::unexpected(std::move(pointer.error()));
    t_.control.pointer_recorded(*pointer);

    selfupdate_records::SelfUpdateJournal pending = std::move(probing);
    pending.state = "handoff_pending";
    pending.updated_at = t_.clock.unix_seconds();
    if (auto written = selfupdate_records::journal_write(t_.services.files, request_.layout, pending); !written) {
      return std::unexpected(std::move(written.error()));
    }
    t_.control.journal_recorded(pending);
    // Discovery is withdrawn only after the pending journal is recorded.
    t_.control.withdraw_discovery();

    // An empty slot skips the release; reset empties the caller's own slot, since lock_ refers to
    // it.
    if (lock_) {
      if (auto released = owner_state::release_owner_lock(*lock_); !released) {
        // On a failed release the slot is not emptied.
        return std::unexpected(std::move(released.error()));
      }
      lock_.reset();
    }
    return await_activation(std::move(pending));
  }

  selfupdate_records::ExpectedActivation expected_activation(const selfupdate_records::SelfUpdateJournal& journal) {
    // The discovery epoch is read from the control at each call, not once.
    return selfupdate_records::ExpectedActivation{journal.operation_id, nonce_, journal.target_build_identity,
                                                  t_.control.discovery_epoch(), child_.pid};
  }

  bool settled_proof(const selfupdate_records::SelfUpdateJournal& journal) {
    const selfupdate_records::ExpectedActivation expected = expected_activation(journal);
    auto proof = t_.control.query_activation(expected);
    // No proof, or one that is not settled, counts as unsettled.
    return proof && selfupdate_records::activation_proof_settled(expected, *proof);
  }

  Outcome await_activation(selfupdate_records::SelfUpdateJournal pending) {
    // For example, a 5 s release window and a 30 s activation window give 35 s from this moment,
    // checked once every poll interval.
    const auto deadline = t_.clock.monotonic_now() + request_.policy.release_window + request_.policy.activation_window;
    while (t_.clock.monotonic_now() < deadline) {
      if (settled_proof(pending)) {
        // A settled proof from a pid that now has another identity is Stranded, and nothing is
        // signalled.
        if (is_spawned_child()) return handoff::Committed{std::move(pending)};
        return handoff::Stranded{std::string(kIdentityChanged)};
      }
      // The deadline is checked only before each check, so the last sleep can run past it by up to
      // one interval.
      t_.clock.sleep(request_.policy.poll_interval);
    }
    return after_activation_timeout(std::move(pending));
  }

  // The "handoff" gate decides between this parent ending the child and
  // the child having committed meanwhile.
  Outcome after_activation_timeout(selfupdate_records::SelfUpdateJournal pending) {
    const selfupdate_records::BoundChild bound{child_.pid, child_.identity, nonce_};
    auto won = claim_terminate(pending);
    if (!won) return std::unexpected(std::move(won.error()));
    if (*won) {
      // With the gate won, the journal is read again: the child may have written
      // activation_complete just before the window closed. No journal at all falls through to a
      // rollback.
      auto reread = selfupdate_records::journal_read(t_.services.files, request_.layout, t_.clock.unix_seconds());
      if (!reread) return std::unexpected(std::move(reread.error()));
      if (*reread) {
        auto state = selfupdate_records::journal_state_parse(**reread);
        if (!state) return std::unexpected(std::move(state.error()));
        if (*state == selfupdate_records::JournalState::activation_complete && settled_proof(pending)) {
          return handoff::Committed{std::move(pending)};
        }
      }
      // stop_child runs here, and its result is the outcome's `signalled`.
      return handoff::RollbackRequired{stop_child(), std::string(kActivationTimeout), std::move(pending)};
    }

    // The gate went to another holder, so a proof that has settled by now still commits.
    if (settled_proof(pending)) return handoff::Committed{std::move(pending)};
    auto finalize = selfupdate_records::finalize_gate_claim(t_.services, request_.layout, pending.operation_id, bound);
    if (!finalize) return std::unexpected(std::move(finalize.error()));
    // A lost finalize gate leaves the decision to its holder.
    if (!*finalize) return handoff::Stranded{std::string(kNoProofFinalizeLost)};
    auto unfinalized =
        selfupdate_records::journal_still_unfinalized(t_.services, request_.layout, pending.operation_id, bound);
    if (!unfinalized) return std::unexpected(std::move(unfinalized.error()));
    // Even with the finalize gate won, a journal that is already finalized is left alone.
    if (!*unfinalized) return handoff::Stranded{std::string(kSupersededInFinalize)};
    return handoff::RollbackRequired{stop_child(), std::string(kProofLessCommitRevoked), std::move(pending)};
  }

  // Whether the child was stopped: only the process spawned, with the
  // hand-off's nonce, ever is.
  bool stop_child() {
    if (!is_spawned_child()) return false;
    // The nonce is passed twice, through the own-child route; only a Signaled outcome counts as
    // stopped.
    return t_.processes.terminate_bound({child_.pid, child_.identity}, nonce_, nonce_, StopRoute::own_child) ==
           CooperativeShutdownOutcome::Signaled;
  }

  const HandoffRequest& request_;
  const HandoffParts& t_;
  // A reference to the caller's slot, so the release and reset in hand_over are seen by the
  // caller.
  std::optional<owner_state::OwnerLock>& lock_;
  std::string nonce_;
  // Filled in run: first the pid after the spawn, then the identity.
  BoundProcess child_;
};

}  // namespace

std::vector<platform::EnvironmentVariable> handoff_environment_pairs(
    const selfupdate_records::SelfUpdateJournal& journal, const selfupdate_records::SelfUpdateLayout& layout,
    std::string_view nonce, std::uint32_t parent_pid, UpgradeChildKind kind) {
  // The order is fixed; a restart inserts its variable between the parent pid and the data root.
  std::vector<platform::EnvironmentVariable> pairs{{kUpgradeVariable, "1"},
                                                   {kUpgradeNonceVariable, std::string(nonce)},
                                                   {kUpgradeExpectedBuildVariable, journal.target_build_identity},
                                                   {kUpgradeJournalIdVariable, journal.operation_id},
                                                   {kUpgradeParentPidVariable, std::to_string(parent_pid)}};
  if (kind == UpgradeChildKind::restart) pairs.push_back({kUpgradeRestartVariable, "1"});
  pairs.push_back({kUpgradeDataRootVariable, layout.root});
  pairs.push_back({kLauncherGenerationDirVariable, journal.target_generation_path});
  return pairs;
}

protocol::SelfUpdateResult<HandoffOutcome> self_update_parent_handoff(
    const HandoffRequest& request, const HandoffParts& parts, std::optional<owner_state::OwnerLock>& owner_lock) {
  // The temporary lives for this full expression, so its references stay valid while run executes.
  return ParentHandoff(request, parts, owner_lock).run();
}

}  // namespace launcher_core::selfupdate_handoff
