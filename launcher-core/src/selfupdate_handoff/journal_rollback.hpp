#pragma once
#include <string_view>

#include "platform/file_system.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_records/record_store.hpp"

// The one way a self-update operation ends in failure: the data root goes
// back to the generation it ran before the update.
namespace launcher_core::selfupdate_handoff {

// Rolls the operation of `journal` back, in this order, each step only
// after the one before succeeded:
//   1. the journal, with state "rollback_pending", `updated_at` now and
//      `failure_reason` the given text (every other field kept, the bound
//      child included; a binding that does not validate, partial or
//      complete, binds no process and is dropped), is written and
//      announced (`journal_recorded`);
//   2. the pointer is written naming the journal's source generation as
//      active and last known good, and announced (`pointer_recorded`);
//   3. the journal is written again as "rolled_back" with a fresh
//      `updated_at` and announced;
//   4. the operation's gates and supervision export are removed (every
//      removal tried) and `rollback_finished` is announced.
// So the reason is on disk before the pointer moves, the pointer names the
// source before the journal says "rolled_back", and the gates go only
// after that: a process that dies in between leaves records the next start
// continues from. The journal given is not looked at beyond its fields
// (its state included): when to roll back, and why, is the caller's. The
// first failure is returned as it is and what was written stays written;
// a failed removal leaves `rollback_finished` unannounced.
[[nodiscard]] protocol::SelfUpdateResult<selfupdate_records::SelfUpdateJournal> self_update_rollback(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout,
    const selfupdate_records::SelfUpdateJournal& journal, std::string_view reason, const HandoffClock& clock,
    HandoffControl& control);

}  // namespace launcher_core::selfupdate_handoff
