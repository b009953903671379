#include "selfupdate_handoff/journal_rollback.hpp"

namespace launcher_core::selfupdate_handoff {

protocol::SelfUpdateResult<selfupdate_records::SelfUpdateJournal> self_update_rollback(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout,
    const selfupdate_records::SelfUpdateJournal& journal, std::string_view reason, const HandoffClock& clock,
    HandoffControl& control) {
  selfupdate_records::SelfUpdateJournal pending = journal;
  // A binding that does not validate (partial, or holding a value no
  // write accepts: a journal written by hand, or by another build) binds no
  // process; kept, it would make every write of the rollback fail and
  // leave the data root to no owner at all.
  if (!selfupdate_records::journal_binding_valid(pending)) {
    pending.child_pid.reset();
    pending.child_process_identity.reset();
    pending.nonce.reset();
  }
  pending.state = "rollback_pending";
  pending.updated_at = clock.unix_seconds();
  pending.failure_reason = std::string(reason);
  if (auto written = selfupdate_records::journal_write(fs, layout, pending); !written)
    return std::unexpected(written.error());
  control.journal_recorded(pending);

  const selfupdate_records::GenerationSlot source{journal.source_generation_path, journal.source_build_identity};
  auto pointer = selfupdate_records::generation_pointer_write(fs, layout, source);
  if (!pointer) return std::unexpected(pointer.error());
  control.pointer_recorded(*pointer);

  selfupdate_records::SelfUpdateJournal done = pending;
  done.state = "rolled_back";
  done.updated_at = clock.unix_seconds();
  if (auto written = selfupdate_records::journal_write(fs, layout, done); !written)
    return std::unexpected(written.error());
  control.journal_recorded(done);

  if (auto removed = selfupdate_records::operation_sidecars_remove(fs, layout, journal.operation_id); !removed) {
    return std::unexpected(removed.error());
  }
  control.rollback_finished();
  return done;
}

}  // namespace launcher_core::selfupdate_handoff
