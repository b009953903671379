#include "selfupdate_handoff/self_update_recovery.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/launcher_generation_verify.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_handoff/activation_probes.hpp"
#include "selfupdate_handoff/bound_process_stop.hpp"
#include "selfupdate_handoff/handoff_window_recovery.hpp"
#include "selfupdate_handoff/journal_progress_watch.hpp"
#include "selfupdate_handoff/journal_rollback.hpp"
#include "selfupdate_handoff/owner_handoff_arbitration.hpp"
#include "selfupdate_handoff/parent_handoff.hpp"
#include "selfupdate_handoff/probing_recovery.hpp"
#include "selfupdate_handoff/recovery_serve.hpp"
#include "selfupdate_handoff/restarted_winner_watch.hpp"
#include "selfupdate_records/gate_arbitration.hpp"
#include "selfupdate_records/journal_predicates.hpp"

namespace launcher_core::selfupdate_handoff {
namespace {

using recovery::RepairRequired;
using recovery::ServeSource;
using Outcome = protocol::SelfUpdateResult<RecoveryOutcome>;

RecoveryOutcome repair(std::string_view why) {
  return RepairRequired{fmt::format("{}; installer repair is required", why)};
}

// A committed generation this process has just started again, bound in the
// journal as it was written.
struct Restarted {
  selfupdate_records::SelfUpdateJournal journal;
  std::uint32_t pid = 0;
};

// How many restarted winners one start lets fail (end after they finalized,
// before they proved themselves) before it rolls their commit back: a
// generation that finalizes at once and dies would otherwise be restarted
// for ever.
constexpr int kFailedRestartsBeforeRollback = 3;

// One start's watch over the generations it restarts: the failed restarts
// so far, and the restart the recovery has just made, which the watch takes
// over instead of watching it in a call of its own.
struct RestartWatch {
  int failed = 0;
  std::optional<Restarted> restarted;
};

// The start was asked to stop, or the winner it watched was stopped after
// it finalized: the watch ends, and the commit stays as it is.
protocol::CoreError watch_cancelled(const selfupdate_records::SelfUpdateJournal& journal) {
  return protocol::CoreError::Cancelled{journal.operation_id};
}

Outcome watch_restarts(const RecoveryContext& context, const HandoffParts& parts, Restarted winner,
                       owner_state::OwnerLock& lock);

// No journal, or one that says nothing is in flight.
Outcome serve_pointer(const RecoveryContext& context, platform::FileSystem& fs) {
  auto pointer = selfupdate_records::generation_pointer_read(fs, context.layout);
  if (!pointer) return std::unexpected(pointer.error());
  if (!*pointer) {
    return std::unexpected(
        protocol::self_update_refusal("no installed generation pointer; installer repair is required"));
  }
  return verify_active_generation(fs, context.os, context.arch, (*pointer)->active);
}

// The journal could not be read. The recovery metadata, which the apply
// wrote before it touched anything, names the operation; it is trusted only
// when it names this root's pointer, when the pointer's last known good
// (if there is a pointer) is its source, and when that source verifies.
// Only then is the journal rebuilt from it and rolled back.
Outcome recover_unreadable_journal(const RecoveryContext& context, const HandoffParts& parts) {
  platform::FileSystem& fs = parts.services.files;
  std::optional<selfupdate_records::GenerationSlot> fallback;
  if (auto pointer = selfupdate_records::generation_pointer_read(fs, context.layout); pointer && *pointer) {
    fallback = (*pointer)->last_known_good;
  }
  auto read = selfupdate_records::recovery_metadata_read(fs, context.layout);
  if (!read || !*read) return repair("self-update journal is corrupt and no usable recovery metadata exists");
  const selfupdate_records::RecoveryMetadata& metadata = **read;
  if (metadata.active_pointer_path !=
      selfupdate_records::root_file_path(context.layout, selfupdate_records::kPointerFile)) {
    return repair("recovery metadata names a different pointer");
  }
  if (fallback) {
    auto verified = launcher_generations::installed_generation_verify(
        fs, fallback->generation_path, context.os, context.arch, metadata.source_version, fallback->build_identity);
    if (!verified) {
      return repair(fmt::format("fallback generation fails verification: {}", verified.error().display()));
    }
    if (fallback->generation_path != metadata.source_generation_path ||
        fallback->build_identity != metadata.source_build_identity) {
      return repair("pointer fallback and recovery metadata disagree");
    }
  }
  auto source =
      launcher_generations::installed_generation_verify(fs, metadata.source_generation_path, context.os, context.arch,
                                                        metadata.source_version, metadata.source_build_identity);
  if (!source) {
    return repair(fmt::format("recovery metadata source fails verification: {}", source.error().display()));
  }

  const selfupdate_records::SelfUpdateJournal rebuilt =
      selfupdate_records::journal_of_operation(metadata, "rollback_pending", platform::ProcessProbe::self_pid(), 0);
  // The rollback writes the rebuilt journal first, with its reason and
  // time, in place of the unreadable one; the evidence copy stays.
  auto rolled = self_update_rollback(fs, context.layout, rebuilt, "corrupt journal; rollback from recovery metadata",
                                     parts.clock, parts.control);
  if (!rolled) return std::unexpected(rolled.error());
  return ServeSource{metadata.source_version};
}

// The journal binds this very process: the winner of its own hand-off (an
// owner that a client asks to apply again before it finalized).
bool binds_this_process(const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal) {
  const auto child = selfupdate_records::journal_bound_child(journal);
  const std::uint32_t self = platform::ProcessProbe::self_pid();
  if (!child || child->pid != self) return false;
  const auto identity = parts.processes.identity(self);
  return identity && *identity == child->identity;
}

Outcome post_commit_supervise_in(const RecoveryContext& context, const HandoffParts& parts,
                                 const selfupdate_records::SelfUpdateJournal& journal, owner_state::OwnerLock& lock,
                                 RestartWatch* watch);

Outcome recover_by_state(const RecoveryContext& context, const HandoffParts& parts, owner_state::OwnerLock& lock,
                         RestartWatch* watch) {
  platform::FileSystem& fs = parts.services.files;
  auto read = selfupdate_records::journal_read(fs, context.layout, parts.clock.unix_seconds());
  if (!read) return recover_unreadable_journal(context, parts);
  if (!*read) return serve_pointer(context, fs);
  const selfupdate_records::SelfUpdateJournal& journal = **read;
  auto state = selfupdate_records::journal_state_parse(journal);
  if (!state) return std::unexpected(state.error());
  // A bound winner never rolls itself back, nor stops or restarts itself:
  // its hand-off and its finalization are its own to finish.
  const bool in_flight_or_committed = *state == selfupdate_records::JournalState::probing ||
                                      *state == selfupdate_records::JournalState::handoff_pending ||
                                      *state == selfupdate_records::JournalState::stabilizing ||
                                      *state == selfupdate_records::JournalState::activation_complete;
  if (in_flight_or_committed && binds_this_process(parts, journal)) {
    return recovery::WindowOpen{
        fmt::format("self-update '{}' binds this owner; a bound winner never rolls itself back", journal.operation_id)};
  }
  switch (*state) {
    case selfupdate_records::JournalState::idle:
      return serve_pointer(context, fs);
    case selfupdate_records::JournalState::staged:
      return rollback_then_serve_source(context, parts, journal, "staged operation never reached probe");
    case selfupdate_records::JournalState::rollback_pending:
      return rollback_then_serve_source(context, parts, journal, "resume interrupted rollback");
    case selfupdate_records::JournalState::rolled_back:
      // A rollback stopped between its last journal write and the removal
      // of the gates leaves them behind; the operation is over, so they
      // go now, as far as they can (what is left names a finished
      // operation and blocks nothing).
      (void)selfupdate_records::operation_sidecars_remove(fs, context.layout, journal.operation_id);
      return serve_retained_source(context, fs, journal);
    case selfupdate_records::JournalState::probing:
      return recover_probing_journal(context, parts, journal);
    case selfupdate_records::JournalState::handoff_pending:
      return recover_handoff_window(context, parts, journal, context.windows.handoff_pending);
    case selfupdate_records::JournalState::stabilizing:
      return recover_handoff_window(context, parts, journal, context.windows.stabilizing);
    case selfupdate_records::JournalState::activation_complete:
      // Finalized too: the committed generation is restarted and watched
      // rather than served unbound, so one that can no longer start is
      // rolled back instead of failing every start that follows.
      return post_commit_supervise_in(context, parts, journal, lock, watch);
  }
  return std::unexpected(
      protocol::self_update_refusal(fmt::format("self-update journal state '{}' is not known", journal.state)));
}

// The committed generation started again, bound in the journal, and the
// lock given up to it; then watched: by the watch that asked (`watch`), by
// a watch of its own when the policy supervises inline, else by nobody
// here (`WinnerHolds`). A watch whose restarts failed too often rolls the
// commit back instead.
Outcome restart_winner(const RecoveryContext& context, const HandoffParts& parts,
                       const selfupdate_records::SelfUpdateJournal& journal, owner_state::OwnerLock& lock,
                       RestartWatch* watch) {
  if (watch && watch->failed >= kFailedRestartsBeforeRollback) {
    return rollback_then_serve_source(context, parts, journal, "committed winner lost; crash-loop recovery");
  }
  if (parts.control.stop_requested()) return std::unexpected(watch_cancelled(journal));
  platform::FileSystem& fs = parts.services.files;
  if (!launcher_generations::installed_generation_verify(fs, journal.target_generation_path, context.os, context.arch,
                                                         journal.target_version, journal.target_build_identity)) {
    return std::unexpected(
        protocol::self_update_refusal("committed target fails verification; installer repair is required"));
  }
  auto entry = launcher_generations::generation_entry_point(fs, journal.target_generation_path, context.os);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const std::string nonce = parts.services.random.two_uuids_hex();
  std::vector<platform::EnvironmentVariable> environment = handoff_environment_pairs(
      journal, context.layout, nonce, platform::ProcessProbe::self_pid(), UpgradeChildKind::restart);
  // It takes no arguments: a dev owner's mode reaches it here alone.
  if (context.restart_in_dev_mode) environment.push_back({kDevModeVariable, "1"});
  auto pid = parts.processes.spawn(*entry, environment);
  if (!pid) return std::unexpected(std::move(pid.error()));
  const auto identity = parts.processes.identity(*pid);
  if (!identity) {
    (void)parts.processes.kill_registered(*pid);
    return recovery::Stranded{"restart child uninspectable after spawn; no signal sent"};
  }

  selfupdate_records::SelfUpdateJournal rebound = journal;
  rebound.child_pid = *pid;
  rebound.child_process_identity = *identity;
  rebound.nonce = nonce;
  rebound.updated_at = parts.clock.unix_seconds();
  if (auto written = selfupdate_records::journal_write(fs, context.layout, rebound); !written) {
    return std::unexpected(std::move(written.error()));
  }
  parts.control.journal_recorded(rebound);
  // Whatever the caller asked: the restarted generation needs the lock to
  // serve.
  if (auto released = owner_state::release_owner_lock(lock); !released) return std::unexpected(released.error());
  Restarted restarted{std::move(rebound), *pid};
  if (watch) {
    watch->restarted = std::move(restarted);
    return recovery::WinnerHolds{*pid};
  }
  if (!context.policy.supervise_inline) return recovery::WinnerHolds{*pid};
  return watch_restarts(context, parts, std::move(restarted), lock);
}

class Supervision {
 public:
  Supervision(const RecoveryContext& context, const HandoffParts& parts,
              const selfupdate_records::SelfUpdateJournal& journal, owner_state::OwnerLock& lock, RestartWatch* watch)
      : context_(context), t_(parts), journal_(journal), lock_(lock), watch_(watch) {}

  Outcome run() {
    const auto child = selfupdate_records::journal_bound_child(journal_);
    if (!child) return restart_winner(context_, t_, journal_, lock_, watch_);
    const BoundProcess winner = bound_process_of(*child);
    const auto identity = t_.processes.identity(winner.pid);
    if (!identity) {
      if (t_.processes.status(winner.pid).kind != ChildStatus::Kind::running) {
        return roll_back("committed winner lost; crash-loop recovery");
      }
      return recovery::Stranded{"bound winner uninspectable; no signal sent"};
    }
    if (*identity != child->identity) return roll_back("bound winner identity changed; crash-loop recovery");

    bool proven = winner_proven(*child);
    const std::uint64_t end = journal_window_end(journal_.updated_at, context_.windows.post_commit);
    const std::uint64_t now = t_.clock.unix_seconds();
    if (now >= journal_.updated_at && now < end) {
      return recovery::WindowOpen{
          proven ? "committed winner proven live; finalization inside the post-commit supervision window"
                 : "post-commit supervision window still open"};
    }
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
  bool winner_proven(const selfupdate_records::BoundChild& child) {
    const selfupdate_records::ExpectedActivation expected{
        journal_.operation_id, child.nonce, journal_.target_build_identity, t_.control.discovery_epoch(), child.pid};
    const auto proof = t_.control.query_activation(expected);
    return proof && selfupdate_records::activation_proof_settled(expected, *proof);
  }

  // The window has passed: whoever holds the "finalize" gate decides.
  Outcome finalize_expired(const selfupdate_records::BoundChild& child, bool proven) {
    const std::string& operation = journal_.operation_id;
    const selfupdate_records::CommitGate claim =
        selfupdate_records::commit_gate_new("finalize", operation, child.pid, child.identity, child.nonce);
    auto won = selfupdate_records::commit_gate_arbitrate(t_.services, context_.layout, operation,
                                                         selfupdate_records::GateKind::finalize, claim);
    if (!won) return std::unexpected(std::move(won.error()));
    if (*won) {
      auto unfinalized = selfupdate_records::journal_still_unfinalized(t_.services, context_.layout, operation, child);
      if (!unfinalized) return std::unexpected(std::move(unfinalized.error()));
      if (*unfinalized) {
        if (!proven) return roll_back("post-commit supervision expired; unproven winner left unsignaled");
        const auto signal =
            t_.processes.terminate_bound(bound_process_of(child), child.nonce, child.nonce, StopRoute::by_pid);
        return roll_back(fmt::format(
            "post-commit supervision expired; proof-authorized revocation of the unfinalized winner (signal: {})",
            outcome_name(signal)));
      }
    }
    if (!selfupdate_records::committed_journal_reread(t_.services, context_.layout, operation)) {
      return recovery::Stranded{"finalize arbitration lost; another finalizer owns the commit"};
    }
    return restart_winner(context_, t_, journal_, lock_, watch_);
  }

  Outcome roll_back(std::string_view reason) { return rollback_then_serve_source(context_, t_, journal_, reason); }

  const RecoveryContext& context_;
  const HandoffParts& t_;
  const selfupdate_records::SelfUpdateJournal& journal_;
  owner_state::OwnerLock& lock_;
  RestartWatch* watch_;
};

// Outcomes under which the admission serves from this process.
bool lets_this_process_serve(const RecoveryOutcome& outcome) {
  return std::holds_alternative<recovery::ServeActive>(outcome) ||
         std::holds_alternative<recovery::ServeSource>(outcome) ||
         std::holds_alternative<recovery::ServeTarget>(outcome);
}

Outcome post_commit_supervise_in(const RecoveryContext& context, const HandoffParts& parts,
                                 const selfupdate_records::SelfUpdateJournal& journal, owner_state::OwnerLock& lock,
                                 RestartWatch* watch) {
  return Supervision(context, parts, journal, lock, watch).run();
}

RestartedWinner restarted_winner(const Restarted& restarted) {
  const selfupdate_records::SelfUpdateJournal& journal = restarted.journal;
  return {journal.operation_id, journal.nonce.value_or(""), restarted.pid,
          journal.child_process_identity.value_or(ProcessIdentity{}), journal.target_build_identity};
}

// The watch of one start over the generations it restarts, one turn per
// restarted winner, each turn's lock closed before the next begins: a
// winner that proves itself ends the start as the target; one that ends
// lets the arbitration decide, then the recovery runs again under the lock
// taken back, and a restart it makes is the next turn's winner.
Outcome watch_restarts(const RecoveryContext& context, const HandoffParts& parts, Restarted winner,
                       owner_state::OwnerLock& lock) {
  using End = WinnerWatchEnd::Kind;
  RestartWatch watch;
  for (;;) {
    const auto deadline = parts.clock.monotonic_now() + context.policy.post_commit_window;
    const WinnerWatchEnd end =
        await_finalized_commit(context.layout, parts, context.policy.poll_interval, context.windows.winner_proven,
                               restarted_winner(winner), deadline);
    switch (end.kind) {
      case End::proven:
        return recovery::RelaunchTarget{end.target_version};
      case End::stopped:
        return std::unexpected(watch_cancelled(winner.journal));
      // The winner began a hand-off of its own: the lock is its to give.
      case End::another_operation:
        return recovery::WinnerHolds{winner.pid};
      case End::ended:
        // A finalized winner that exits cleanly was stopped: its commit
        // stands for the next start. Otherwise it failed; an unfinalized
        // one is still bound, and the recovery rolls it back.
        if (end.finalized && end.exit_code == 0) return std::unexpected(watch_cancelled(winner.journal));
        if (end.finalized) ++watch.failed;
        break;
      case End::unsettled:
        break;
    }
    auto verdict = owner_handoff_arbitrate(context.layout, context.policy, parts);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    if (verdict->kind == HandoffVerdict::Kind::yield) return recovery::WinnerHolds{winner.pid};

    auto retaken = reacquire_owner_lock_within(parts, context.layout.root, context.policy.release_window);
    if (parts.control.stop_requested()) return std::unexpected(watch_cancelled(winner.journal));
    if (!retaken) return std::unexpected(std::move(retaken.error()));
    // A restarted winner that ended before it finalized is still bound: the
    // recovery finds it lost and rolls its commit back. A failed recovery
    // drops the lock taken back with it.
    auto outcome = recover_by_state(context, parts, *retaken, &watch);
    if (!outcome) return outcome;
    if (watch.restarted) {
      winner = std::move(*watch.restarted);
      watch.restarted.reset();
      continue;
    }
    // The admission serves on the lock it holds: the one taken back stays
    // held in its place, or another candidate could take the data root from
    // under an owner that serves.
    if (lets_this_process_serve(*outcome)) {
      lock = std::move(*retaken);
      return outcome;
    }
    if (auto released = owner_state::release_owner_lock(*retaken); !released) {
      return std::unexpected(released.error());
    }
    if (std::holds_alternative<recovery::WindowOpen>(*outcome) ||
        std::holds_alternative<recovery::Stranded>(*outcome)) {
      return recovery::WinnerHolds{winner.pid};
    }
    return outcome;
  }
}

}  // namespace

Outcome post_commit_supervise(const RecoveryContext& context, const HandoffParts& parts,
                              const selfupdate_records::SelfUpdateJournal& journal, owner_state::OwnerLock& lock) {
  return post_commit_supervise_in(context, parts, journal, lock, nullptr);
}

Outcome post_commit_loop(const RecoveryContext& context, const HandoffParts& parts,
                         const selfupdate_records::SelfUpdateJournal& journal, std::uint32_t child_pid,
                         owner_state::OwnerLock& lock) {
  return watch_restarts(context, parts, Restarted{journal, child_pid}, lock);
}

Outcome self_update_recover(const RecoveryContext& context, const HandoffParts& parts, owner_state::OwnerLock& lock,
                            LockRelease release) {
  auto outcome = recover_by_state(context, parts, lock, nullptr);
  if (!outcome || release == LockRelease::keep) return outcome;
  // Already worded "owner lock release failed: {}".
  if (auto released = owner_state::release_owner_lock(lock); !released) return std::unexpected(released.error());
  return outcome;
}

}  // namespace launcher_core::selfupdate_handoff
