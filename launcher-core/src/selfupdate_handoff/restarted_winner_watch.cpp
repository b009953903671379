#include "selfupdate_handoff/restarted_winner_watch.hpp"

#include <utility>

#include "selfupdate_handoff/activation_probes.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/journal_predicates.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

using End = WinnerWatchEnd::Kind;

// What one read of the journal says of the winner's commit. The watch reads
// it once per look: a winner that finalizes between two reads would show
// bound to the first and unbound to the second, and be taken for one that
// lost its binding.
struct Commit {
  enum class Kind : std::uint8_t {
    finalized,          // committed with no child bound: the winner finalized it
    winner,             // it still binds this very winner to its activation
    another_operation,  // it names another operation
    lost,               // anything else: gone, unreadable, another state, child or nonce
  };
  Kind kind = Kind::lost;
  std::string target_version;  // of a finalized commit
};

Commit commit_of(const HandoffParts& parts, const selfupdate_records::SelfUpdateLayout& layout,
                 const RestartedWinner& winner) {
  auto read = selfupdate_records::journal_read(parts.services.files, layout, parts.clock.unix_seconds());
  if (!read || !*read) return {Commit::Kind::lost};
  const selfupdate_records::SelfUpdateJournal& journal = **read;
  if (journal.operation_id != winner.operation_id) return {Commit::Kind::another_operation};
  if (selfupdate_records::journal_finalized(journal)) return {Commit::Kind::finalized, journal.target_version};
  const auto bound = selfupdate_records::journal_bound_child(journal);
  if (journal.state_word() != selfupdate_records::JournalState::activation_complete || !bound ||
      bound->pid != winner.pid || !selfupdate_records::bytes_eq_constant_time(bound->nonce, winner.nonce))
    return {Commit::Kind::lost};
  return {Commit::Kind::winner};
}

// The winner's process ended (`status`): whether its commit stood
// finalized then, unless it had begun a hand-off of its own.
WinnerWatchEnd winner_ended(const HandoffParts& parts, const selfupdate_records::SelfUpdateLayout& layout,
                            const RestartedWinner& winner, const ChildStatus& status) {
  WinnerWatchEnd end{End::ended};
  if (status.kind == ChildStatus::Kind::exited) end.exit_code = status.exit_code;
  const Commit commit = commit_of(parts, layout, winner);
  end.finalized = commit.kind == Commit::Kind::finalized;
  if (commit.kind == Commit::Kind::another_operation) end.kind = End::another_operation;
  return end;
}

}  // namespace

WinnerWatchEnd await_finalized_commit(const selfupdate_records::SelfUpdateLayout& layout, const HandoffParts& parts,
                                      std::chrono::nanoseconds poll, std::chrono::nanoseconds proven,
                                      const RestartedWinner& winner, std::chrono::nanoseconds deadline) {
  // Since when the winner has answered without a break; negative: it has
  // not answered this run.
  std::chrono::nanoseconds live_since{-1};
  for (;;) {
    if (parts.control.stop_requested()) return {End::stopped};
    const Commit commit = commit_of(parts, layout, winner);
    switch (commit.kind) {
      case Commit::Kind::another_operation:
        return {End::another_operation};
      case Commit::Kind::lost:
        return {End::unsettled};
      case Commit::Kind::finalized:
      case Commit::Kind::winner:
        break;
    }
    const bool finalized = commit.kind == Commit::Kind::finalized;
    // Bound, the winner proves its activation; finalized, it serves as the
    // owner with the identity it was bound with.
    const selfupdate_records::ExpectedActivation expected{winner.operation_id, winner.nonce,
                                                          winner.target_build_identity, std::nullopt, winner.pid};
    const bool live =
        winner_endpoint_probe(parts.processes, parts.services.files, layout.root, expected, winner.identity,
                              finalized ? WinnerBinding::bound : WinnerBinding::unbound, poll);
    const auto now = parts.clock.monotonic_now();
    if (!live) {
      live_since = std::chrono::nanoseconds{-1};
    } else {
      if (live_since < std::chrono::nanoseconds::zero()) live_since = now;
      if (finalized && now - live_since >= proven) return {End::proven, commit.target_version};
    }
    if (const ChildStatus status = parts.processes.status(winner.pid); status.kind != ChildStatus::Kind::running) {
      return winner_ended(parts, layout, winner, status);
    }
    if (now >= deadline) return {End::unsettled};
    parts.clock.sleep(poll);
  }
}

protocol::SelfUpdateResult<owner_state::OwnerLock> reacquire_owner_lock_within(const HandoffParts& parts,
                                                                               const std::string& data_root,
                                                                               std::chrono::nanoseconds window,
                                                                               std::chrono::nanoseconds pause) {
  const auto deadline = parts.clock.monotonic_now() + window;
  for (;;) {
    auto lock = owner_state::acquire_owner_lock_retry(parts.services.files, data_root, owner_state::LockRetryTiming{},
                                                      parts.services.clock);
    if (lock || !lock.error().is<protocol::CoreError::LockError>()) return lock;
    if (parts.clock.monotonic_now() >= deadline || parts.control.stop_requested()) return lock;
    parts.clock.sleep(pause);
  }
}

}  // namespace launcher_core::selfupdate_handoff
