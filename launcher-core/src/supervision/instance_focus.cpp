#include "supervision/process_presence.hpp"
#include "supervision/supervisor.hpp"

// Focus: brings a client's main window forward, only while its pid still
// names the process the owner knows. A finished, replaced or unidentifiable
// client answers false, never an error.
namespace launcher_core::supervision {

instances::SupervisorResult<protocol::FocusInstanceResponse> Supervisor::focus_instance(
    const std::string& instance_id) {
  std::uint32_t pid = 0;
  std::optional<ProcessIdentity> identity;
  {
    auto state = owner_state_lock(*this);
    if (!state) return std::unexpected(state.error());
    const auto& registry = (*state)->live_instances;
    if (auto it = registry.find(instance_id); it != registry.end()) {
      pid = it->second.pid;
      identity = it->second.identity();
    } else if (!tables->exited_instances.with([&](auto& exited) { return exited.contains(instance_id); })) {
      return std::unexpected(protocol::CoreError::NotFound{"instance", instance_id});
    }
  }
  tables->live_instances.with([&](auto& live) {
    if (auto it = live.find(instance_id); it != live.end()) {
      pid = it->second.pid;
      identity = it->second.identity;
    }
  });
  bool focused = false;
  if (identity && current_identity(services.processes, pid) == identity) {
    focused = supervisor_window_ops(*this)->focus_by_pid(pid);
  }
  return protocol::FocusInstanceResponse{instance_id, focused};
}

}  // namespace launcher_core::supervision
