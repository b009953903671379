#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "catalog/platform_words.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// What the start-up recovery and the post-commit supervision take and what
// they answer: the read-only context every caller passes, and the outcome
// that tells the caller what to do next.
namespace launcher_core::selfupdate_handoff {

// The recovery's own windows, fixed whatever the policy: those counted
// from a journal's `updated_at` (whole seconds, on the clock's Unix
// seconds), and how long a restarted winner must prove itself.
struct RecoveryWindows {
  // A hand-off whose child has not taken over yet, and one that is
  // stabilizing, before the child counts as lost.
  std::chrono::seconds handoff_pending{45};
  std::chrono::seconds stabilizing{60};
  // A commit the winner has not finalized, before another process may end
  // it.
  std::chrono::seconds post_commit{60};
  // How long a finalized, restarted winner must answer without a break.
  std::chrono::nanoseconds winner_proven = std::chrono::seconds{15};
};

// The durations, where the records lie, and the platform of the running
// build, which every installed generation is verified for.
struct RecoveryContext {
  HandoffPolicy policy;
  selfupdate_records::SelfUpdateLayout layout;
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  RecoveryWindows windows;
  // Whether a committed generation restarted here serves in dev mode: a
  // dev owner's restart child is told so by its environment.
  bool restart_in_dev_mode = false;
};

// The outcomes, each with exactly the payload its kind names. They are
// named inside `recovery` because a hand-off answers outcomes of the same
// names with other payloads.
namespace recovery {

// The pointer's active generation is verified.
struct ServeActive {
  std::string version;
  friend bool operator==(const ServeActive&, const ServeActive&) = default;
};
// The retained source generation is verified (after a rollback).
struct ServeSource {
  std::string version;
  friend bool operator==(const ServeSource&, const ServeSource&) = default;
};
// A proven, committed target generation is verified.
struct ServeTarget {
  std::string version;
  friend bool operator==(const ServeTarget&, const ServeTarget&) = default;
};
// A bound winner holds the activation binding.
struct WinnerHolds {
  std::uint32_t pid = 0;
  friend bool operator==(const WinnerHolds&, const WinnerHolds&) = default;
};
// The committed target is finalized and already serves.
struct RelaunchTarget {
  std::string version;
  friend bool operator==(const RelaunchTarget&, const RelaunchTarget&) = default;
};
// A supervision window is still open, or the winner shows progress.
struct WindowOpen {
  std::string message;
  friend bool operator==(const WindowOpen&, const WindowOpen&) = default;
};
struct RepairRequired {
  std::string message;
  friend bool operator==(const RepairRequired&, const RepairRequired&) = default;
};
struct Stranded {
  std::string message;
  friend bool operator==(const Stranded&, const Stranded&) = default;
};
// No launcher generation is installed; the recoveries never answer it.
struct NoGeneration {
  friend bool operator==(const NoGeneration&, const NoGeneration&) = default;
};

}  // namespace recovery

// The alternative's index is the outcome's tag, 0 to 8.
using RecoveryOutcome = std::variant<recovery::ServeActive, recovery::ServeSource, recovery::ServeTarget,
                                     recovery::WinnerHolds, recovery::RelaunchTarget, recovery::WindowOpen,
                                     recovery::RepairRequired, recovery::Stranded, recovery::NoGeneration>;

// "ServeActive", "ServeSource", ..., "NoGeneration".
[[nodiscard]] std::string_view recovery_outcome_name(const RecoveryOutcome& outcome);

}  // namespace launcher_core::selfupdate_handoff
