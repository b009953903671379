#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "api/command_context.hpp"
#include "selfupdate/live_handoff_control.hpp"

// The control the owner lends the hand-off of one `apply_self_update`,
// built over the command context: the operation's health pings, the data
// root's discovery record, the owner's hooks.
namespace launcher_core::api {

// How long one activation question to the new owner may take, each of its
// connect, writes and reads.
inline constexpr std::chrono::nanoseconds kActivationQueryTimeout = std::chrono::seconds{5};

// Registers a ping channel for `operation_id` with the context's ping
// waiters for as long as the control lives (the ping command then hands
// this operation's pings to it), and wires the rest to the owner's hooks
// (none installed: the control withdraws nothing and never drains).
[[nodiscard]] std::unique_ptr<selfupdate::HandoffControl> owner_handoff_control(
    CommandContext& context, const std::string& operation_id, selfupdate::HandoffClock& clock,
    selfupdate::LiveControlTimings timings = {},
    std::chrono::nanoseconds activation_query_timeout = kActivationQueryTimeout);

}  // namespace launcher_core::api
