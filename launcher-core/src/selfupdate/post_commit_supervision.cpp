/*
 * Settles a committed self-update journal whose commit is still open. post_commit_supervise checks
 * the journal's bound child. With no child bound, restart_winner spawns the committed generation,
 * rebinds the journal to it and releases the owner lock. With one bound, its identity and the
 * post-commit window decide between waiting, rolling back and contending for the finalize gate.
 * post_commit_loop watches a restarted winner through await_finalized_commit; if the winner does
 * not settle, the loop arbitrates, takes the lock back with reacquire_owner_lock_within and runs
 * recovery again. The `lock` passed by reference may be released or replaced along the way.
 */
#include "selfupdate/post_commit_supervision.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "selfupdate/activation_probes.hpp"
#include "selfupdate/bound_process_stop.hpp"
#include "selfupdate/digest_checks.hpp"
#include "selfupdate/gate_arbitration.hpp"
#include "selfupdate/generation_layout.hpp"
#include "selfupdate/generation_verify.hpp"
#include "selfupdate/journal_predicates.hpp"
#include "selfupdate/journal_progress_watch.hpp"
#include "selfupdate/owner_handoff_arbitration.hpp"
#include "selfupdate/parent_handoff.hpp"
#include "selfupdate/self_update_errors.hpp"
#include "selfupdate/self_update_recovery.hpp"

namespace launcher_core::selfupdate {

namespace {

using Outcome = StoreResult<RecoveryOutcome>;

// The restarted generation ended before it finalized and served.
constexpr std::string_view kRestartCouldNotServe = "restarted generation could not serve; crash-loop recovery";

// The committed generation started again, bound in the journal, and the
// lock given up to it.
Outcome restart_winner(const RecoveryContext& context, const RecoveryTables& tables, const SelfUpdateJournal& journal,
                       owner::OwnerLock& lock) {
  platform::FileSystem& fs = tables.io.fs;
  // The target is verified before anything is spawned, so a broken generation is never started;
  // its failure is a refusal, not a rollback.
  if (!installed_generation_verify(fs, journal.target_generation_path, context.os, context.arch, journal.target_version,
                                   journal.target_build_identity)) {
    return std::unexpected(self_update_refusal("committed target fails verification; installer repair is required"));
  }
  auto entry = generation_entry_point(fs, journal.target_generation_path, context.os);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The fresh nonce goes both into the child's handoff environment and into the rebound journal;
  // together with the pid, it later identifies this winner.
  const std::string nonce = tables.random.two_uuids_hex();
  auto pid = tables.processes.spawn(
      *entry, handoff_environment_pairs(journal, context.layout, nonce, platform::ProcessProbe::self_pid(),
                                        UpgradeChildKind::restart));
  if (!pid) return std::unexpected(std::move(pid.error()));
  const auto identity = tables.processes.identity(*pid);
  // Without an identity the child cannot be bound in the journal, so it is killed through
  // kill_registered and the journal is left as it was.
  if (!identity) {
    (void)tables.processes.kill_registered(*pid);
    return recovery::Stranded{"restart child uninspectable after spawn; no signal sent"};
  }

  // The journal is copied and rebound to the new child. Setting updated_at anew also restarts the
  // post-commit window, which is measured from it.
  SelfUpdateJournal rebound = journal;
  rebound.child_pid = *pid;
  rebound.child_process_identity = *identity;
  rebound.nonce = nonce;
  rebound.updated_at = tables.clock.unix_seconds();
  // The rebound journal is written before the lock is released, so any process that takes the lock
  // afterwards finds this child named in it.
  if (auto written = journal_write(fs, context.layout, rebound); !written) {
    return std::unexpected(std::move(written.error()));
  }
  tables.control.journal_recorded(rebound);
  // Whatever the caller asked: the restarted generation needs the lock to
  // serve.
  if (auto released = owner::release_owner_lock(lock); !released) return std::unexpected(released.error());
  // Without inline supervision this process steps aside at once and reports the child as holding.
  if (!context.policy.supervise_inline) return recovery::WinnerHolds{*pid};
  // The lock passed on here has just been released; post_commit_loop may replace it with one it
  // takes back.
  return post_commit_loop(context, tables, rebound, *pid, lock);
}

class Supervision {
 public:
  Supervision(const RecoveryContext& context, const RecoveryTables& tables, const SelfUpdateJournal& journal,
              owner::OwnerLock& lock)
      : context_(context), t_(tables), journal_(journal), lock_(lock) {}

  Outcome run() {
    const auto child = journal_bound_child(journal_);
    if (!child) return restart_winner(context_, t_, journal_, lock_);
    const BoundProcess winner = bound_process_of(*child);
    const auto identity = t_.processes.identity(winner.pid);
    // Identity unreadable: a pid that is no longer running means the winner is lost and its commit
    // is rolled back; a running one cannot be checked, so it is left unsignalled.
    if (!identity) {
      if (t_.processes.status(winner.pid).kind != ChildStatus::Kind::running) {
        return roll_back("committed winner lost; crash-loop recovery");
      }
      return recovery::Stranded{"bound winner uninspectable; no signal sent"};
    }
    // Another process now sits at the bound pid, so the winner is treated as gone.
    if (*identity != child->identity) return roll_back("bound winner identity changed; crash-loop recovery");

    bool proven = winner_proven(*child);
    const std::uint64_t end = journal_window_end(journal_.updated_at, context_.windows.post_commit);
    const std::uint64_t now = t_.clock.unix_seconds();
    // The window is the half-open range from updated_at to its end; e.g. with updated_at 1000 and
    // end 1300, a now of 1200 waits, while 1300 or later goes to the finalize gate.
    if (now >= journal_.updated_at && now < end) {
      return recovery::WindowOpen{
          proven ? "committed winner proven live; finalization inside the post-commit supervision window"
                 : "post-commit supervision window still open"};
    }
    // A clock behind updated_at cannot judge the window, so the journal is watched for progress
    // instead; proof is asked for again afterwards, since the watch itself takes time.
    if (now < journal_.updated_at) {
      auto progressed = watch_journal_progress(context_.layout, t_, context_.policy.poll_interval, journal_,
                                               context_.windows.post_commit);
      if (!progressed) return std::unexpected(std::move(progressed.error()));
      if (*progressed) return recovery::WindowOpen{"unfinalized-commit progress observed; winner contends"};
      proven = winner_proven(*child);
    }
    return finalize_expired(*child, proven);
  }

 private:
  // The control hands out a settled proof of the bound winner.
  bool winner_proven(const BoundChild& child) {
    // The proof must match this operation, the child's nonce and pid, the target build and the
    // control's current discovery epoch; a missing or unsettled proof counts as unproven.
    const ExpectedActivation expected{journal_.operation_id, child.nonce, journal_.target_build_identity,
                                      t_.control.discovery_epoch(), child.pid};
    const auto proof = t_.control.query_activation(expected);
    return proof && activation_proof_settled(expected, *proof);
  }

  // The window has passed: whoever holds the "finalize" gate decides.
  Outcome finalize_expired(const BoundChild& child, bool proven) {
    const std::string& operation = journal_.operation_id;
    const CommitGate claim = commit_gate_new("finalize", operation, child.pid, child.identity, child.nonce);
    auto won = commit_gate_arbitrate(t_.io, context_.layout, operation, GateKind::finalize, claim);
    if (!won) return std::unexpected(std::move(won.error()));
    // Winning the gate does not by itself allow a rollback: the journal is reread, and only a
    // commit still unfinalized for this child is revoked.
    if (*won) {
      auto unfinalized = journal_still_unfinalized(t_.io, context_.layout, operation, child);
      if (!unfinalized) return std::unexpected(std::move(unfinalized.error()));
      if (*unfinalized) {
        // An unproven winner is rolled back without any signal. A proven one is first stopped by
        // pid, and the rollback reason records the outcome of that signal.
        if (!proven) return roll_back("post-commit supervision expired; unproven winner left unsignaled");
        const auto signal =
            t_.processes.terminate_bound(bound_process_of(child), child.nonce, child.nonce, StopRoute::by_pid);
        return roll_back(fmt::format(
            "post-commit supervision expired; proof-authorized revocation of the unfinalized winner (signal: {})",
            outcome_name(signal)));
      }
    }
    // Reached when the gate was lost or the commit was already finalized. A journal that rereads
    // as committed sends this to the restart path; otherwise another finalizer owns the commit.
    if (!committed_journal_reread(t_.io, context_.layout, operation)) {
      return recovery::Stranded{"finalize arbitration lost; another finalizer owns the commit"};
    }
    return restart_winner(context_, t_, journal_, lock_);
  }

  // Every rollback here goes through rollback_then_serve_source, so each one ends with the
  // retained source verified.
  Outcome roll_back(std::string_view reason) { return rollback_then_serve_source(context_, t_, journal_, reason); }

  const RecoveryContext& context_;
  const RecoveryTables& t_;
  const SelfUpdateJournal& journal_;
  owner::OwnerLock& lock_;
};

// The committed journal as it still binds the restarted winner, ended
// without ever serving; none otherwise.
std::optional<SelfUpdateJournal> restart_that_could_not_serve(const RecoveryTables& tables,
                                                              const SelfUpdateLayout& layout,
                                                              const RestartedWinner& winner) {
  auto journal = journal_read(tables.io.fs, layout, tables.clock.unix_seconds());
  // Each condition must hold for the restart to count as unable to serve: a readable journal, the
  // same operation, still activation_complete, and the same pid and nonce bound.
  if (!journal || !*journal || (*journal)->operation_id != winner.operation_id ||
      (*journal)->state_word() != JournalState::activation_complete) {
    return std::nullopt;
  }
  const auto bound = journal_bound_child(**journal);
  // The nonce is compared in constant time through bytes_eq_constant_time.
  if (!bound || bound->pid != winner.pid || !bytes_eq_constant_time(bound->nonce, winner.nonce)) return std::nullopt;
  // A readable identity or a running status means the winner may still be alive, so nothing is
  // rolled back.
  if (tables.processes.identity(winner.pid) || tables.processes.status(winner.pid).kind == ChildStatus::Kind::running) {
    return std::nullopt;
  }
  return std::move(**journal);
}

// The data root taken back from a restarted winner: when the winner ended
// without serving, its commit is rolled back saying so; anything else is
// the recovery's to decide again.
StoreResult<RecoveryOutcome> recover_after_restart(const RecoveryContext& context, const RecoveryTables& tables,
                                                   const RestartedWinner& winner, owner::OwnerLock& lock) {
  if (auto ended = restart_that_could_not_serve(tables, context.layout, winner)) {
    return rollback_then_serve_source(context, tables, *ended, kRestartCouldNotServe);
  }
  // LockRelease::keep leaves the taken-back lock held, so post_commit_loop can either keep it for
  // serving or release it.
  return self_update_recover(context, tables, lock, LockRelease::keep);
}

// Outcomes under which the admission serves from this process.
bool lets_this_process_serve(const RecoveryOutcome& outcome) {
  // Only these three outcomes have this process serve; every other outcome leaves the retaken lock
  // to be released.
  return std::holds_alternative<recovery::ServeActive>(outcome) ||
         std::holds_alternative<recovery::ServeSource>(outcome) ||
         std::holds_alternative<recovery::ServeTarget>(outcome);
}

}  // namespace

Outcome post_commit_supervise(const RecoveryContext& context, const RecoveryTables& tables,
                              const SelfUpdateJournal& journal, owner::OwnerLock& lock) {
  return Supervision(context, tables, journal, lock).run();
}

std::optional<std::string> await_finalized_commit(const SelfUpdateLayout& layout, const RecoveryTables& tables,
                                                  std::chrono::nanoseconds poll, std::chrono::nanoseconds proven,
                                                  const RestartedWinner& winner, std::chrono::nanoseconds deadline) {
  // Since when the winner has answered without a break; negative: it has
  // not answered this run.
  std::chrono::nanoseconds live_since{-1};
  for (;;) {
    const auto finalized = committed_journal_reread(tables.io, layout, winner.operation_id);
    if (!finalized) {
      // Not finalized yet: the journal must still bind this very winner.
      auto journal = journal_read(tables.io.fs, layout, tables.clock.unix_seconds());
      if (!journal || !*journal || (*journal)->operation_id != winner.operation_id ||
          (*journal)->state_word() != JournalState::activation_complete) {
        return std::nullopt;
      }
      const auto bound = journal_bound_child(**journal);
      if (!bound || bound->pid != winner.pid || !bytes_eq_constant_time(bound->nonce, winner.nonce)) {
        return std::nullopt;
      }
    }
    // Bound, the winner proves its activation; finalized, it serves as the
    // owner with the identity it was bound with.
    const ExpectedActivation expected{winner.operation_id, winner.nonce, winner.target_build_identity, std::nullopt,
                                      winner.pid};
    const bool live = winner_endpoint_probe(tables.processes, tables.io.fs, layout.root, expected, winner.identity,
                                            finalized ? WinnerBinding::bound : WinnerBinding::unbound, poll);
    const auto now = tables.clock.monotonic_now();
    if (!live) {
      // Any failed probe ends the run of answers, so the proven time must be met without a break.
      live_since = std::chrono::nanoseconds{-1};
    } else {
      if (live_since < std::chrono::nanoseconds::zero()) live_since = now;
      // The run may start before finalization but only counts once finalized; e.g. with proven at
      // 2 s, live from 10 s and finalized at 11 s, the version is returned at the first live probe
      // at or after 12 s.
      if (finalized && now - live_since >= proven) return finalized->target_version;
    }
    // A winner that has ended is checked only after the probe, so one that already met the proven
    // time is still reported.
    if (tables.processes.status(winner.pid).kind != ChildStatus::Kind::running) return std::nullopt;
    if (now >= deadline) return std::nullopt;
    tables.clock.sleep(poll);
  }
}

Outcome post_commit_loop(const RecoveryContext& context, const RecoveryTables& tables, const SelfUpdateJournal& journal,
                         std::uint32_t child_pid, owner::OwnerLock& lock) {
  const RestartedWinner winner{journal.operation_id, journal.nonce.value_or(""), child_pid,
                               journal.child_process_identity.value_or(ProcessIdentity{}),
                               journal.target_build_identity};
  // The deadline is taken on the monotonic clock and spans the policy's post-commit window from
  // now.
  const auto deadline = tables.clock.monotonic_now() + context.policy.post_commit_window;
  if (auto version = await_finalized_commit(context.layout, tables, context.policy.poll_interval,
                                            context.windows.winner_proven, winner, deadline)) {
    return recovery::RelaunchTarget{std::move(*version)};
  }
  auto verdict = owner_handoff_arbitrate(context.layout, context.policy, tables);
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  // When arbitration yields, the restarted child becomes the owner and the lock is not taken back.
  if (verdict->kind == HandoffVerdict::Kind::yield) return recovery::WinnerHolds{child_pid};

  auto retaken = reacquire_owner_lock_within(tables, context.layout.root, context.policy.release_window);
  if (!retaken) return std::unexpected(std::move(retaken.error()));
  // A failed recovery drops the lock taken back with it.
  auto outcome = recover_after_restart(context, tables, winner, *retaken);
  if (!outcome) return outcome;
  // The admission serves on the lock it holds: the one taken back stays
  // held in its place, or another candidate could take the data root from
  // under an owner that serves.
  if (lets_this_process_serve(*outcome)) {
    lock = std::move(*retaken);
    return outcome;
  }
  if (auto released = owner::release_owner_lock(*retaken); !released) return std::unexpected(released.error());
  // After recovery, a window still open or a stranded update leaves the restarted child holding,
  // reported with its pid.
  if (std::holds_alternative<recovery::WindowOpen>(*outcome) || std::holds_alternative<recovery::Stranded>(*outcome)) {
    return recovery::WinnerHolds{child_pid};
  }
  return outcome;
}

StoreResult<owner::OwnerLock> reacquire_owner_lock_within(const RecoveryTables& tables, const std::string& data_root,
                                                          std::chrono::nanoseconds window,
                                                          std::chrono::nanoseconds pause) {
  // The window is measured on the monotonic clock from the first attempt.
  const auto deadline = tables.clock.monotonic_now() + window;
  for (;;) {
    // Each round is a full acquire_owner_lock_retry with default timing; only contention, a
    // LockError, leads to another round.
    auto lock = owner::acquire_owner_lock_retry(tables.io.fs, data_root, owner::LockRetryTiming{}, tables.io.clock);
    if (lock || !lock.error().is<CoreError::LockError>()) return lock;
    // Past the deadline, the last LockError is what the caller receives.
    if (tables.clock.monotonic_now() >= deadline) return lock;
    tables.clock.sleep(pause);
  }
}

}  // namespace launcher_core::selfupdate
