#include "selfupdate_handoff/winner_finalize.hpp"

#include "selfupdate_records/journal_predicates.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"
#include "selfupdate_records/pending_release_floor.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {

FinalizeStand WinnerFinalize::attempt() {
  const std::lock_guard one_at_a_time(mutex_);
  if (lost_) return FinalizeStand::lost;
  if (!journal_done_) {
    const FinalizeStand journal = journal_step();
    if (journal == FinalizeStand::lost) lost_ = true;
    if (journal != FinalizeStand::finalized) return journal;
    journal_done_ = true;
  }
  if (!floor_done_) {
    if (floor_step() != FinalizeStand::finalized) return FinalizeStand::pending;
    floor_done_ = true;
  }
  return FinalizeStand::finalized;
}

FinalizeStand WinnerFinalize::journal_step() {
  // A write reported failed may have landed all the same: the journal
  // committed for this operation with no binding left is finalized.
  if (selfupdate_records::committed_journal_reread(services_, child_.layout, child_.environment.journal_id)) {
    return FinalizeStand::finalized;
  }
  auto finalized = upgrade_child_finalize(services_, child_, wait_);
  if (!finalized) return FinalizeStand::pending;
  return *finalized ? FinalizeStand::finalized : FinalizeStand::lost;
}

FinalizeStand WinnerFinalize::floor_step() {
  auto note =
      selfupdate_records::pending_release_floor_read(services_.files, child_.layout, child_.environment.journal_id);
  if (!note) return FinalizeStand::pending;
  // A parent of another build writes none: there is nothing to raise.
  if (!*note) return FinalizeStand::finalized;
  auto raised = selfupdate_records::raise_launcher_release_floor(services_.files, child_.layout, (*note)->channel,
                                                                 (*note)->release_sequence);
  return raised ? FinalizeStand::finalized : FinalizeStand::pending;
}

}  // namespace launcher_core::selfupdate_handoff
