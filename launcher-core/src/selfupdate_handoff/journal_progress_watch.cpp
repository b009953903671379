/*
 * Finds where a journal's window ends, and polls the journal until its progress changes, its bound
 * child ends or the time left runs out. journal_window_end adds a window that is never negative to
 * `updated_at` and saturates instead of wrapping. watch_journal_progress turns the Unix-time
 * remainder into a deadline on the monotonic clock once, before it starts. After that, each round
 * reads the journal, checks the child and then tests the deadline.
 */
#include "selfupdate_handoff/journal_progress_watch.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace launcher_core::selfupdate_handoff {

namespace {

// What a journal's progress is judged by.
bool same_progress(const selfupdate_records::SelfUpdateJournal& a, const selfupdate_records::SelfUpdateJournal& b) {
  // `updated_at`, `failure_reason` and the other fields are not compared, so a rewrite that only
  // refreshes the time is not progress.
  return a.operation_id == b.operation_id && a.state == b.state && a.child_pid == b.child_pid && a.nonce == b.nonce;
}

std::uint64_t window_seconds(std::chrono::seconds window) {
  // A negative window counts as zero, so its end is `updated_at` itself.
  return window.count() < 0 ? 0 : static_cast<std::uint64_t>(window.count());
}

}  // namespace

std::uint64_t journal_window_end(std::uint64_t updated_at, std::chrono::seconds window) {
  const std::uint64_t length = window_seconds(window);
  // Example: `updated_at` = max − 3 with a 10 s window gives max, not a wrapped 6.
  if (updated_at > std::numeric_limits<std::uint64_t>::max() - length) return std::numeric_limits<std::uint64_t>::max();
  return updated_at + length;
}

protocol::SelfUpdateResult<bool> watch_journal_progress(const selfupdate_records::SelfUpdateLayout& layout,
                                                        const HandoffParts& parts, std::chrono::nanoseconds poll,
                                                        const selfupdate_records::SelfUpdateJournal& journal,
                                                        std::chrono::seconds window) {
  const std::uint64_t end = journal_window_end(journal.updated_at, window);
  const std::uint64_t now = parts.clock.unix_seconds();
  // Example: now 40, `updated_at` 100, window 30 gives end 130 and 90 left, capped at 30. An end
  // already past leaves 0.
  const std::uint64_t remaining = std::min(end > now ? end - now : 0, window_seconds(window));
  const auto deadline = parts.clock.monotonic_now() + std::chrono::seconds(static_cast<std::int64_t>(remaining));
  for (;;) {
    auto read = selfupdate_records::journal_read(parts.services.files, layout, parts.clock.unix_seconds());
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read && !same_progress(journal, **read)) return true;
    if (journal.child_pid) {
      const std::uint32_t pid = pid_within_32_bits(*journal.child_pid);
      // The child counts as ended only when it has no identity and its status is not running.
      if (!parts.processes.identity(pid) && parts.processes.status(pid).kind != ChildStatus::Kind::running) {
        return false;
      }
    }
    // The deadline is tested after the read, so even 0 remaining still reads the journal once.
    if (parts.clock.monotonic_now() >= deadline) return false;
    parts.clock.sleep(poll);
  }
}

}  // namespace launcher_core::selfupdate_handoff
