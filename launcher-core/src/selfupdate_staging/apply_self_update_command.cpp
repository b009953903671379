/*
 * Runs the apply_self_update command in two stages. apply_self_update_to_staged refuses or answers
 * early where it can, settles an unfinished earlier operation through owner recovery, runs the
 * update check, stages the payload, then notes the pending release floor and exports the
 * supervised children, returning either a final answer or an ApplyStaged. apply_staged_handoff
 * hands off to the staged generation under the owner lock and maps each ending to an answer or an
 * error. Both stages share the lock slot, whose mutex is held around every use of its lock, and
 * the authority state, which is fenced after the reply once the owner must stop serving.
 */
#include "selfupdate_staging/apply_self_update_command.hpp"

#include <fmt/format.h>

#include <utility>

#include "command_table/self_update_commands.hpp"
#include "selfupdate_handoff/journal_rollback.hpp"
#include "selfupdate_handoff/owner_recovery.hpp"
#include "selfupdate_records/journal_predicates.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"
#include "selfupdate_records/pending_release_floor.hpp"
#include "selfupdate_staging/self_update_apply.hpp"
#include "selfupdate_staging/supervised_children_export.hpp"

namespace launcher_core::selfupdate_staging {
namespace {

using protocol::ApplySelfUpdateResponse;
using protocol::ApplySelfUpdateState;
using protocol::CoreError;

constexpr std::string_view kApplyCommand = "apply_self_update";

// The flag tells the client whether a restart follows.
ApplySelfUpdateResponse answer(ApplySelfUpdateState state, bool restart_required) { return {state, restart_required}; }

// What the apply makes of the recovery of an unsettled journal: none to go
// on with the update, else its answer or refusal.
protocol::SelfUpdateResult<std::optional<ApplySelfUpdateResponse>> after_recovery(
    const selfupdate_handoff::RecoveryOutcome& outcome, owner_state::AuthorityState& authority) {
  using Result = protocol::SelfUpdateResult<std::optional<ApplySelfUpdateResponse>>;
  // A Serve outcome means recovery left a generation to serve, so the apply goes on with a new
  // check (none); WinnerHolds and RelaunchTarget mean another generation takes over, so the owner
  // is fenced and the client told to restart; NoGeneration answers as for a missing pointer. Every
  // other kind becomes a Conflict with its message, so a new outcome kind without a `message`
  // member does not compile here.
  return std::visit(
      [&](const auto& kind) -> Result {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, selfupdate_handoff::recovery::ServeActive> ||
                      std::is_same_v<K, selfupdate_handoff::recovery::ServeSource> ||
                      std::is_same_v<K, selfupdate_handoff::recovery::ServeTarget>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, selfupdate_handoff::recovery::WinnerHolds> ||
                             std::is_same_v<K, selfupdate_handoff::recovery::RelaunchTarget>) {
          fence_after_apply_reply(authority);
          return answer(ApplySelfUpdateState::applying, true);
        } else if constexpr (std::is_same_v<K, selfupdate_handoff::recovery::NoGeneration>) {
          return answer(ApplySelfUpdateState::skipped_dev_run, false);
        } else {
          return std::unexpected(CoreError(CoreError::Conflict{kind.message}));
        }
      },
      outcome);
}

}  // namespace

void fence_after_apply_reply(owner_state::AuthorityState& authority) {
  // Fences with the default after-reply action, unlike the start_again fence of a finalized
  // journal.
  authority.fence_after_reply(command_table::ApplySelfUpdate::name);
}

protocol::SelfUpdateResult<selfupdate_handoff::RecoveryOutcome> recover_unsettled_journal(
    const SelfUpdateCommandRun& run, owner_state::OwnerLockSlot& slot) {
  // The mutex is held for the whole recovery pass, so nothing else can take or swap the slot's
  // lock meanwhile.
  const std::lock_guard held(slot.mutex);
  if (!slot.lock) return std::unexpected(CoreError(CoreError::LockError{"handoff control holds no lock"}));
  selfupdate_handoff::HandoffPolicy policy = run.policy;
  // Recovery runs without inline supervision; the change is made on a copy, so run.policy keeps
  // its own setting.
  policy.supervise_inline = false;
  // Both clock readings are taken together as the pass's single start.
  const selfupdate_handoff::ClockReadings start{run.services.clock.now_steady(), run.services.clock.unix_seconds()};
  return selfupdate_handoff::owner_recovery_pass(run.services, {run.os, run.arch, std::nullopt}, run.layout, start,
                                                 policy, *slot.lock);
}

protocol::SelfUpdateResult<ApplyProgress> apply_self_update_to_staged(
    const SelfUpdateCommandRun& run, const protocol::ApplySelfUpdateRequest& request, owner_state::OwnerLockSlot& slot,
    owner_state::AuthorityState& authority, owner_state::SharedOwnerState* state, FinalizedRestart restart) {
  // Fixture input is accepted only in dev trust mode, and this is checked before any file is read.
  if (request.update_fixture && run.mode != TrustMode::dev) {
    return protocol::self_update_refused("fixture manifest input is dev-only; refused in production mode");
  }
  auto pointer = selfupdate_records::generation_pointer_read(run.services.files, run.layout);
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  // A pointer that reads as absent answers skipped_dev_run with nothing written and no operation
  // begun.
  if (!*pointer) return answer(ApplySelfUpdateState::skipped_dev_run, false);
  if (auto writable = self_update_preflight_writable(run.services.files, run.layout, run.pid); !writable) {
    return std::unexpected(std::move(writable.error()));
  }
  // No pending reboot can touch the launcher's paths here: this platform
  // queues no renames for the next boot.
  const std::uint64_t now = selfupdate_records::unix_seconds_now(run.services.clock);
  // A caller-given operation id is used as is; otherwise one is built from the current Unix
  // seconds and the random source.
  const std::string operation_id = request.operation_id.value_or(self_update_operation_id(now, run.services.random));

  auto journal = selfupdate_records::journal_read(run.services.files, run.layout, now);
  if (!journal) return std::unexpected(std::move(journal.error()));
  // Only an existing journal whose activation is not settled leads to recovery; no journal, or a
  // settled one, goes straight to the check.
  if (*journal && !selfupdate_records::journal_activation_settled(run.services.files, run.layout, **journal)) {
    // A commit finalized while its generation is not the one the pointer
    // starts: the recovery restarts it, which only an owner that serves
    // nothing yet can watch through to its end.
    if (restart == FinalizedRestart::next_owner_start && selfupdate_records::journal_finalized(**journal)) {
      authority.fence_after_reply(command_table::ApplySelfUpdate::name, owner_state::AfterReply::start_again);
      return answer(ApplySelfUpdateState::applying, true);
    }
    // Recovery errors end the apply; a final answer from after_recovery is returned, while none
    // falls through to a new check.
    auto recovered = recover_unsettled_journal(run, slot);
    if (!recovered) return std::unexpected(std::move(recovered.error()));
    auto decided = after_recovery(*recovered, authority);
    if (!decided) return std::unexpected(std::move(decided.error()));
    if (*decided) return **decided;
  }

  auto input = self_update_check_input(run, kApplyCommand, request.origin, request.update_fixture);
  if (!input) return std::unexpected(std::move(input.error()));
  auto outcome = self_update_run_check(run, *input);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // With no update available nothing is staged and the answer is up_to_date without a restart.
  if (!outcome->update_available) return answer(ApplySelfUpdateState::up_to_date, false);

  std::optional<std::string> overlay = request.artifact_overlay_dir;
  // An overlay named by the request itself wins over one named by its fixture.
  if (!overlay && request.update_fixture) overlay = request.update_fixture->artifact_overlay_dir;
  // The same `now` serves the operation id, the journal read and the staged records, so they agree
  // on time.
  const SelfUpdateApplyInput apply{
      .layout = run.layout,
      .outcome = std::move(*outcome),
      .operation_id = operation_id,
      .channel = std::string(kSelfUpdateChannel),
      .overlay_dir = std::move(overlay),
      .now_secs = now,
      .parent_pid = run.pid,
      .os = run.os,
      .arch = run.arch,
  };
  // Payload downloads are bounded by separate stall timeouts for the headers and the body.
  auto staged =
      self_update_apply(run.services.files, apply,
                        PayloadTransport{run.http, run.timeouts.payload_header_stall, run.timeouts.payload_body_stall});
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The winner never sees the signed release: what its commit makes the
  // channel's floor is noted for it beside the operation's records.
  const selfupdate_records::PendingReleaseFloor floor{1, operation_id, std::string(kSelfUpdateChannel),
                                                      apply.outcome.release_sequence};
  // The floor record (version 1) holds the checked release's sequence for the operation; it is
  // written only after staging succeeded, and a failed write ends the apply with that error.
  if (auto noted = selfupdate_records::pending_release_floor_write(run.services.files, run.layout, floor); !noted) {
    return std::unexpected(std::move(noted.error()));
  }
  if (auto exported = export_supervised_children(run.services.files, run.layout, state, operation_id); !exported) {
    return std::unexpected(std::move(exported.error()));
  }
  // The release sequence travels on so that apply_staged_handoff can raise the channel's floor
  // after a commit.
  return ApplyStaged{std::move(*staged), apply.outcome.release_sequence};
}

namespace {

// The owner's control as the hand-off uses it, noting whether admissions
// were fenced: from then on the owner never serves again, so a hand-off
// that fails afterwards (a write, a gate, the lock's release) must still
// end it rather than leave it refusing every request, or serving without
// its lock.
class DrainWatch final : public selfupdate_handoff::HandoffControl {
 public:
  // Every call is passed to the owner's control unchanged; only drain_admissions also records
  // something.
  explicit DrainWatch(selfupdate_handoff::HandoffControl& owner) : owner_(owner) {}
  void journal_recorded(const selfupdate_records::SelfUpdateJournal& journal) override {
    owner_.journal_recorded(journal);
  }
  void pointer_recorded(const selfupdate_records::GenerationPointer& pointer) override {
    owner_.pointer_recorded(pointer);
  }
  std::optional<protocol::HealthPing> wait_health_ping(const protocol::HealthPing& expected,
                                                       std::chrono::nanoseconds longest) override {
    return owner_.wait_health_ping(expected, longest);
  }
  std::optional<protocol::ActivationProof> query_activation(
      const selfupdate_records::ExpectedActivation& expected) override {
    return owner_.query_activation(expected);
  }
  std::optional<selfupdate_handoff::ChildClaim> lookup_child_claim(std::string_view operation_id) override {
    return owner_.lookup_child_claim(operation_id);
  }
  std::optional<std::string> discovery_epoch() override { return owner_.discovery_epoch(); }
  void withdraw_discovery() override { owner_.withdraw_discovery(); }
  void rollback_finished() override { owner_.rollback_finished(); }
  bool drain_admissions(std::chrono::nanoseconds longest) override {
    // Set before the owner drains, so a drain that returns false still counts as fenced.
    drained = true;
    return owner_.drain_admissions(longest);
  }
  bool stop_requested() override { return owner_.stop_requested(); }
  // Read by apply_staged_handoff after a failed hand-off to decide whether the owner must be
  // fenced.
  bool drained = false;

 private:
  selfupdate_handoff::HandoffControl& owner_;
};

// The rollback a hand-off left to the apply: under the owner lock taken
// again, or not at all. Either way the owner stops serving.
protocol::SelfUpdateResult<ApplySelfUpdateResponse> roll_back_after_handoff(
    const SelfUpdateCommandRun& run, const selfupdate_handoff::handoff::RollbackRequired& required,
    owner_state::OwnerLockSlot& slot, owner_state::AuthorityState& authority) {
  // The mutex is held across release, relock and rollback, so no other user of the slot sees it
  // between locks.
  const std::lock_guard held(slot.mutex);
  // The slot is emptied first, then the lock is taken again with retries bounded by
  // run.timeouts.relock.
  slot.lock.reset();
  auto relocked = owner_state::acquire_owner_lock_retry(run.services.files, run.layout.root, run.timeouts.relock,
                                                        run.services.clock);
  // When the relock fails, the owner is fenced, the slot stays empty and no rollback is tried.
  if (!relocked) {
    fence_after_apply_reply(authority);
    return std::unexpected(CoreError(
        CoreError::Conflict{fmt::format("post-handoff rollback blocked: lock held after {}", required.reason)}));
  }
  slot.lock.emplace(std::move(*relocked));
  selfupdate_handoff::StartedHandoffClock clock(run.services.clock);
  selfupdate_handoff::InertControl inert;
  // The rollback gets a freshly started clock and an InertControl instead of the owner's control.
  auto rolled = selfupdate_handoff::self_update_rollback(run.services.files, run.layout, required.journal,
                                                         required.reason, clock, inert);
  // Fenced whether or not the rollback succeeded, as the owner stops serving either way.
  fence_after_apply_reply(authority);
  if (!rolled)
    return std::unexpected(CoreError(CoreError::Conflict{"post-handoff rollback failed; lock state uncertain"}));
  // A successful rollback still answers with a restart required.
  return answer(ApplySelfUpdateState::rolled_back, true);
}

// A committed release is the channel's floor from now on. Raising it can
// only narrow what later checks offer; the hand-off stands whatever this
// write does (the winner raises it again when it finalizes), and the rule
// that no release known to be older than the active generation is an
// update still holds without it. Floors that cannot be read are left for
// the check to refuse.
void raise_release_floor(const SelfUpdateCommandRun& run, std::uint64_t sequence) {
  (void)selfupdate_records::raise_launcher_release_floor(run.services.files, run.layout, kSelfUpdateChannel, sequence);
}

}  // namespace

protocol::SelfUpdateResult<ApplySelfUpdateResponse> apply_staged_handoff(const SelfUpdateCommandRun& run,
                                                                         const ApplyStaged& staged,
                                                                         const selfupdate_handoff::HandoffParts& parts,
                                                                         owner_state::OwnerLockSlot& slot,
                                                                         owner_state::AuthorityState& authority) {
  // Preset to the no-lock error, so the early return below reuses that error.
  protocol::SelfUpdateResult<selfupdate_handoff::HandoffOutcome> outcome =
      std::unexpected(CoreError(CoreError::LockError{"handoff control holds no lock"}));
  // Declared outside the locked block so that `drained` can still be read after the hand-off.
  DrainWatch watch(parts.control);
  {
    // The mutex is held only around the hand-off call: roll_back_after_handoff locks slot.mutex
    // again, so the block must end before the outcome is mapped.
    const std::lock_guard held(slot.mutex);
    if (!slot.lock) return std::unexpected(std::move(outcome.error()));
    selfupdate_handoff::HandoffRequest request{staged.journal, run.policy, run.layout,
                                               run.os,         run.pid,    run.timeouts.drain};
    // The hand-off supervises inline, unlike the recovery pass.
    request.policy.supervise_inline = true;
    const selfupdate_handoff::HandoffParts watched{parts.services, parts.processes, parts.clock, watch};
    outcome = selfupdate_handoff::self_update_parent_handoff(request, watched, slot.lock);
  }
  if (!outcome) {
    // A hand-off that fails before the drain leaves the owner serving; one that fails after it
    // must fence the owner.
    if (watch.drained) fence_after_apply_reply(authority);
    return std::unexpected(std::move(outcome.error()));
  }

  using Result = protocol::SelfUpdateResult<ApplySelfUpdateResponse>;
  return std::visit(
      [&](const auto& ended) -> Result {
        using K = std::decay_t<decltype(ended)>;
        if constexpr (std::is_same_v<K, selfupdate_handoff::handoff::Committed>) {
          // The floor write's result is ignored, so a commit answers `applying` even when the
          // floor stays where it was.
          raise_release_floor(run, staged.release_sequence);
          fence_after_apply_reply(authority);
          return answer(ApplySelfUpdateState::applying, true);
        } else if constexpr (std::is_same_v<K, selfupdate_handoff::handoff::RolledBack>) {
          // The rollback's `fenced` flag decides both the fence and whether the client is told to
          // restart.
          if (ended.fenced) fence_after_apply_reply(authority);
          return answer(ApplySelfUpdateState::rolled_back, ended.fenced);
        } else if constexpr (std::is_same_v<K, selfupdate_handoff::handoff::Stranded>) {
          fence_after_apply_reply(authority);
          return std::unexpected(CoreError(CoreError::Conflict{fmt::format("self-update stranded: {}", ended.reason)}));
        } else {
          // The one alternative left is RollbackRequired, which is handled under a lock taken
          // again.
          return roll_back_after_handoff(run, ended, slot, authority);
        }
      },
      *outcome);
}

}  // namespace launcher_core::selfupdate_staging
