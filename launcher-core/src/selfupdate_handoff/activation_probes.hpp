#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "discovery/ipc_info.hpp"
#include "platform/file_system.hpp"
#include "protocol/self_update_contract.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"

// How the self-update asks another owner whether it serves: the activation
// proof of the new generation, and the plain "serves at all" of a bound
// winner. Every probe first checks that the owner the discovery record
// names is the expected process, then talks to it over a connection of its
// own (owner_line_client.hpp), blocking the calling thread for at most the
// time limit per step. They answer yes or no and change nothing.
namespace launcher_core::selfupdate_handoff {

// True when the record names the expected owner (its pid, the expected pid
// limited to 32 bits; that pid's identity now `owner_identity`) and that
// owner answers "self_update_activation_status" with a proof that matches
// `expected` with the record's epoch in place of the expected one
// (activation_proof_matches: the state is not looked at).
[[nodiscard]] bool activation_status_query(const HandoffProcessOps& processes, const discovery::IpcInfo& record,
                                           const selfupdate_records::ExpectedActivation& expected,
                                           const ProcessIdentity& owner_identity, std::chrono::nanoseconds timeout);

// True when the record's owner proves its token and answers "snapshot" with
// the record's epoch (text) and a "recovery_barrier" that is absent or an
// empty array; nothing else of the snapshot is looked at.
[[nodiscard]] bool bound_holder_serves_snapshot(const discovery::IpcInfo& record, std::chrono::nanoseconds timeout);

// Whether a winner is still bound by the journal (its proof then cannot be
// asked for the committed operation) or not.
enum class WinnerBinding : std::uint8_t { unbound, bound };

// The post-commit supervision's look at the winner: the discovery record of
// the data root (none, or one without an epoch, is false); unbound, the
// activation query; bound, the record's pid and its identity (as the query
// checks them) and then the snapshot probe.
[[nodiscard]] bool winner_endpoint_probe(const HandoffProcessOps& processes, platform::FileSystem& fs,
                                         const std::string& data_root,
                                         const selfupdate_records::ExpectedActivation& expected,
                                         const ProcessIdentity& bound_identity, WinnerBinding binding,
                                         std::chrono::nanoseconds timeout);

// The activation proof the owner named by the data root's discovery record
// serves now, unchecked; none when there is no record, the owner does not
// prove its token or answers anything but a proof.
[[nodiscard]] std::optional<protocol::ActivationProof> fetch_activation_proof(platform::FileSystem& fs,
                                                                              const std::string& data_root,
                                                                              std::chrono::nanoseconds timeout);

}  // namespace launcher_core::selfupdate_handoff
