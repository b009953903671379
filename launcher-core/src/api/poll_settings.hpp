#pragma once
#include <cstdint>

#include "api/command_context.hpp"
#include "protocol/launcher_settings.hpp"

namespace launcher_core::api {

// The update poll's settings: how often, and which rollout.
struct PollSettings {
  std::uint32_t poll_minutes = 30;
  protocol::RolloutEnrollment rollout_enrollment = protocol::RolloutEnrollment::stable;
  friend bool operator==(const PollSettings&, const PollSettings&) = default;
};

// Read from the owner state's settings; 30 minutes and `stable` without an
// owner state.
[[nodiscard]] PollSettings poll_settings(const CommandContext& context);

}  // namespace launcher_core::api
