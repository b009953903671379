/*
 * Free-function forms of the four supervisor commands. Each one forwards to the matching virtual
 * member of the supervisor it is given, so the real supervisor and a test fake are reached the
 * same way. The result or `CoreError` comes back unchanged.
 */
#include "instances/supervisor_interface.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher_core::instances {

using protocol::CoreError;

SupervisorResult<protocol::LaunchResponse> supervisor_launch(Supervisor& supervisor, protocol::LaunchRequest request,
                                                             LaunchCallbacks callbacks) {
  // The request is moved into the call, so the caller's copy is not used again.
  return supervisor.launch(std::move(request), callbacks);
}

SupervisorResult<protocol::StopInstanceResponse> supervisor_stop_instance(Supervisor& supervisor,
                                                                          const std::string& instance_id,
                                                                          StopMode mode) {
  // A `NotFound` for an unknown id comes from the supervisor itself; nothing is checked here.
  return supervisor.stop_instance(instance_id, mode);
}

SupervisorResult<protocol::FocusInstanceResponse> supervisor_focus_instance(Supervisor& supervisor,
                                                                            const std::string& instance_id) {
  return supervisor.focus_instance(instance_id);
}

SupervisorResult<protocol::ListInstancesResponse> supervisor_list_instances(Supervisor& supervisor,
                                                                            const std::optional<std::string>& game) {
  // An empty `game` asks for the instances of every game.
  return supervisor.list_instances(game);
}

}  // namespace launcher_core::instances
