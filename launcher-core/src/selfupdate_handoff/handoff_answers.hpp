#pragma once
#include <cstdint>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/self_update_contract.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// The owner's side of the two commands generations speak during a
// hand-off: the probe child's health ping, checked against the journal of
// the owner that started it, and the activation status, which the new
// owner answers from its journal and its discovery record. Both read afresh
// on every request and write nothing but the evidence copy of a journal
// that cannot be read.
namespace launcher_core::selfupdate_handoff {

// The operation, the build identity, the version and the pid equal, the
// nonce equal in constant time.
[[nodiscard]] bool health_ping_matches(const protocol::HealthPing& expected, const protocol::HealthPing& received);

// True when the journal (read at `now`) says "probing" for the ping's
// operation, binds a child, and the ping is that child's: its nonce, the
// journal's target build identity and version, the bound pid. Whatever
// cannot be read is false.
[[nodiscard]] bool journal_awaits_ping(platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout,
                                       std::uint64_t now, const protocol::HealthPing& ping);

// What the activation status answers (NotImplemented) when the journal's
// activation committed and its winner has finalized it.
inline constexpr std::string_view kActivationRetired = "activation commit already retired";

// The activation proof this owner (`own_pid`) serves: the journal's state,
// operation, bound nonce and target build identity, with the epoch of the
// discovery record in the root. The journal reader's errors pass as they
// are; `NotImplemented` (command "self_update_activation_status", work
// order "plan_18"): "no self-update journal to prove", "self-update has
// nothing to prove (state '{}')" (a state but "stabilizing" or
// "activation_complete"), "activation commit already retired" (no bound
// child), "winner has not published discovery", "winner discovery is
// unreadable", "winner discovery carries no epoch"; `InvalidArgument` "activation proof serves
// only from the bound winner" when the bound child is another process.
[[nodiscard]] protocol::SelfUpdateResult<protocol::ActivationProof> activation_proof_answer(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout, std::uint64_t now,
    std::uint32_t own_pid);

}  // namespace launcher_core::selfupdate_handoff
