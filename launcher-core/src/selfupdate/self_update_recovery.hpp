#pragma once
#include <cstdint>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/file_system.hpp"
#include "selfupdate/generation_records.hpp"
#include "selfupdate/record_store.hpp"
#include "selfupdate/recovery_outcome.hpp"
#include "selfupdate/recovery_tables.hpp"

// Before an owner serves, and before a new self-update is applied, what an
// earlier self-update left in the data root is settled: the journal is read
// and, by its state, a verified generation is chosen, an unfinished or
// failed operation is rolled back, a hand-off's winner is given its window
// or watched, or the caller is told that installer repair is required. The
// recovery writes only what a rollback or a restart writes; the only
// launcher it starts is a committed generation it restarts.
namespace launcher_core::selfupdate {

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
// - "probing": the parent is gone; rolled back (recover_probing_journal);
// - "handoff_pending", "stabilizing": the child's window, then a rollback
//   (recover_handoff_window);
// - "activation_complete", finalized and with the pointer on its target:
//   as "idle"; otherwise the post-commit supervision
//   (post_commit_supervise), which may restart the committed generation;
// - any of the last three, or "probing", binding this very process (an
//   owner asked to apply again before it finalized its own activation):
//   `WindowOpen` "self-update '{}' binds this owner; a bound winner never
//   rolls itself back", nothing written or signalled.
// Errors of the reads (but the journal's) and of the writes are returned as
// they are. With `release`, the owner lock is released before an outcome
// is answered; its failure is answered instead ("owner lock release failed:
// {}"). `lock` is the caller's: a supervised restart gives it up, and a
// supervision that takes the data root back and lets this process serve
// leaves the lock it then holds in its place.
[[nodiscard]] StoreResult<RecoveryOutcome> self_update_recover(const RecoveryContext& context,
                                                               const RecoveryTables& tables, owner::OwnerLock& lock,
                                                               LockRelease release);

// `ServeActive` with the version of the generation `slot` names, verified
// as installed for that build identity; whatever fails, `InvalidArgument`
// "active generation fails verification; installer repair is required".
[[nodiscard]] StoreResult<RecoveryOutcome> verify_active_generation(platform::FileSystem& fs, catalog::OsName os,
                                                                    catalog::ArchName arch, const GenerationSlot& slot);

// Rolls the operation back for `reason` (self_update_rollback), then
// verifies its retained source generation: `ServeSource`, or the
// verification's `InvalidArgument`. Errors of the rollback are returned.
[[nodiscard]] StoreResult<RecoveryOutcome> rollback_then_serve_source(const RecoveryContext& context,
                                                                      const RecoveryTables& tables,
                                                                      const SelfUpdateJournal& journal,
                                                                      std::string_view reason);

}  // namespace launcher_core::selfupdate
