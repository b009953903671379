#pragma once
#include <chrono>

#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"

namespace launcher_core::selfupdate_handoff {

// Watches the journal for a sign that the process it binds is still at
// work, where the journal's `updated_at` lies ahead of this clock and its
// window cannot be judged from the time alone: true as soon as the
// journal, read every `poll`, differs from `journal` in its operation, its
// state, its child's pid or its nonce (a journal that is gone changes
// nothing); false once the bound child has ended, or when the window
// counted from `updated_at` (never more than `window` from now) has
// passed. Errors of the reads are returned.
[[nodiscard]] protocol::SelfUpdateResult<bool> watch_journal_progress(
    const selfupdate_records::SelfUpdateLayout& layout, const HandoffParts& parts, std::chrono::nanoseconds poll,
    const selfupdate_records::SelfUpdateJournal& journal, std::chrono::seconds window);

// `updated_at` plus `window`, saturating: the Unix second a window counted
// from a journal's time ends.
[[nodiscard]] std::uint64_t journal_window_end(std::uint64_t updated_at, std::chrono::seconds window);

}  // namespace launcher_core::selfupdate_handoff
