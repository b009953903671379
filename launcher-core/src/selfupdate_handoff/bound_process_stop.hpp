#pragma once
#include <chrono>
#include <string_view>

#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/record_validation.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// How a process the journal binds is stopped by someone other than its
// parent: only after a commit gate was won for it, with its identity
// captured again and its nonce matched. Without that proof nothing is
// signalled; the caller then rolls back without a signal, or leaves the
// process to its own.
namespace launcher_core::selfupdate_handoff {

// How long a process asked to stop cooperatively is given to end.
inline constexpr std::chrono::nanoseconds kCooperativeStopWindow = std::chrono::seconds{30};

// The bound child as the process table addresses it: its pid limited to
// 32 bits, and the identity it was bound with.
[[nodiscard]] BoundProcess bound_process_of(const selfupdate_records::BoundChild& child);

// Stops a bound winner by its pid once its identity is captured again and
// matches (the nonce is the one the journal binds it with, confirmed by the
// caller): `Signaled`; a process that is gone or another one at that pid:
// `AlreadyGone`; a table that may only ask: `RefusedCooperative`.
[[nodiscard]] CooperativeShutdownOutcome signal_bound_winner(HandoffProcessOps& processes,
                                                             const selfupdate_records::BoundChild& child);

// Looks every `poll` until the bound process no longer runs: true; still
// running once `window` has passed: false. A process whose end cannot be
// seen counts as running.
[[nodiscard]] bool wait_until_stopped(HandoffProcessOps& processes, HandoffClock& clock, std::chrono::nanoseconds poll,
                                      const BoundProcess& process, std::chrono::nanoseconds window);

// Asks the bound process to stop cooperatively (its answer does not
// matter) and waits for it (`wait_until_stopped`).
[[nodiscard]] bool cooperative_stop_and_wait(const selfupdate_records::SelfUpdateLayout& layout,
                                             HandoffProcessOps& processes, HandoffClock& clock,
                                             std::chrono::nanoseconds poll, const selfupdate_records::BoundChild& child,
                                             std::chrono::nanoseconds window = kCooperativeStopWindow);

// Stops the replacement the journal binds (`child`) on behalf of this
// process, when it has the authority: the operation's gate of `kind` won
// with a "terminate" claim for that child; the journal, read again, not
// committed ("activation_complete") in between; and the control confirming
// the child's claim under the same nonce. Then the child is stopped
// (cooperatively in a cooperative table). True when it was stopped or is
// gone; false whenever the authority or the proof is missing, with nothing
// signalled. Errors of the gate and the journal are returned.
[[nodiscard]] protocol::SelfUpdateResult<bool> revoke_bound_replacement(
    const selfupdate_records::SelfUpdateLayout& layout, const HandoffParts& parts, std::chrono::nanoseconds poll,
    const selfupdate_records::SelfUpdateJournal& journal, const selfupdate_records::BoundChild& child,
    selfupdate_records::GateKind kind);

}  // namespace launcher_core::selfupdate_handoff
