#pragma once
#include <memory>
#include <string>

#include "api/command_context.hpp"
#include "selfupdate_handoff/live_handoff_control.hpp"

// The control the owner lends the hand-off of one `apply_self_update`,
// built over the command context: the operation's health pings, the data
// root's discovery record, the owner's handles.
namespace launcher_core::api {

// The live control over the context's ping waiters (the ping command then
// hands this operation's pings to it for as long as the control lives),
// its data root, and the owner's authority and discovery record (no handles
// installed: the control withdraws nothing and never drains).
[[nodiscard]] std::unique_ptr<selfupdate_handoff::LiveHandoffControl> owner_handoff_control(
    CommandContext& context, const std::string& operation_id, selfupdate_handoff::HandoffClock& clock,
    selfupdate_handoff::LiveControlTimings timings = {});

}  // namespace launcher_core::api
