/*
 * Reads the poll settings from the owner state while holding its lock, or returns the defaults
 * when there is no owner state.
 */
#include "api/poll_settings.hpp"

#include "owner_state/owner_state.hpp"

namespace launcher_core::api {

PollSettings poll_settings(const CommandContext& context) {
  const auto& state = context.owner_state();
  if (!state) return PollSettings{};
  auto locked = state->lock();
  return PollSettings{locked->settings.poll_minutes, locked->settings.rollout_enrollment};
}

}  // namespace launcher_core::api
