#pragma once
#include <cstdint>

#include "catalog/platform_words.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/file_system.hpp"
#include "selfupdate/generation_records.hpp"
#include "selfupdate/handoff_process_ops.hpp"
#include "selfupdate/handoff_tables.hpp"
#include "selfupdate/record_store.hpp"
#include "selfupdate/recovery_outcome.hpp"

// Before an owner serves, and before a new self-update is applied, what an
// earlier self-update left in the data root is settled: the journal is read
// and, by its state, a verified generation is chosen, an unfinished or
// failed operation is rolled back, or the caller is told that installer
// repair is required. The recovery writes only what a rollback writes; it
// never starts a launcher, it answers what the caller should do.
namespace launcher_core::selfupdate {

// What the recovery reaches the system and the owner through.
struct RecoveryTables {
  platform::FileSystem& fs;
  HandoffProcessOps& processes;
  HandoffClock& clock;
  HandoffControl& control;
};

// Whether the owner lock is given up before an outcome is answered (an
// error leaves it held either way).
enum class LockRelease : std::uint8_t { keep, release };

// The recovery, by what the data root holds:
// - a journal that cannot be read (its evidence copy
//   "self-update-journal.json.corrupt.<Unix seconds>" kept by the reader):
//   rebuilt from the recovery metadata when that and the pointer's last
//   known good agree on a source generation that verifies, and rolled back
//   ("corrupt journal; rollback from recovery metadata"); `ServeSource`.
//   Otherwise `RepairRequired`, nothing written;
// - no journal, or one in "idle": the pointer's active generation verified
//   (`verify_active_generation`); no pointer is "no installed generation
//   pointer; installer repair is required";
// - "staged" and "rollback_pending": rolled back ("staged operation never
//   reached probe", "resume interrupted rollback"), then the source
//   generation verified (`verify_retained_source`); "rolled_back": the
//   gates and export a stopped rollback left removed (a failure is not
//   reported), then the verification;
// - "activation_complete", finalized and with the pointer on its target:
//   as "idle";
// - "probing", "handoff_pending", "stabilizing" and an unfinalized
//   "activation_complete": `SelfUpdateBlocked` "self-update recovery for
//   state '{}' lands later".
// Errors of the reads (but the journal's) and of the writes are returned as
// they are. With `release`, the owner lock is released before an outcome
// is answered; its failure is answered instead ("owner lock release failed:
// {}").
[[nodiscard]] StoreResult<RecoveryOutcome> self_update_recover(const RecoveryContext& context,
                                                               const RecoveryTables& tables,
                                                               const owner::OwnerLock& lock, LockRelease release);

// `ServeActive` with the version of the generation `slot` names, verified
// as installed for that build identity; whatever fails, `InvalidArgument`
// "active generation fails verification; installer repair is required".
[[nodiscard]] StoreResult<RecoveryOutcome> verify_active_generation(platform::FileSystem& fs, catalog::OsName os,
                                                                    catalog::ArchName arch, const GenerationSlot& slot);

}  // namespace launcher_core::selfupdate
