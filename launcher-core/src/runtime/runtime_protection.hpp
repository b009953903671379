#pragma once
#include <expected>
#include <string_view>

#include "owner_state/owner_state.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::runtime {

// What a refused runtime change was about to do.
inline constexpr std::string_view kRefusingReconcile = "refusing reconcile";
inline constexpr std::string_view kRefusingPlacementCleanup = "refusing placement cleanup";
inline constexpr std::string_view kRefusingSmokeTeardown = "refusing smoke-gated teardown";

// Refuses to disturb a runtime the owner protects: reserved by a
// quarantined instance, pinned by a live one, or any runtime while a
// recovery barrier stands. `Conflict` "runtime {} is protected by a live
// lease, reservation, or recovery barrier; {}" (digest, action).
//
// Takes the owner state's lock for the check alone: a reconcile never holds
// it across a download, an unpack or a smoke test, which would stall every
// other command; each step that would remove or replace the runtime asks
// again right before it.
[[nodiscard]] std::expected<void, protocol::CoreError> refuse_if_runtime_protected(owner_state::SharedOwnerState& state,
                                                                                   std::string_view digest,
                                                                                   std::string_view action);

}  // namespace launcher_core::runtime
