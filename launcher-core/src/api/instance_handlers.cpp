#include "api/handlers.hpp"
#include "supervise/supervisor_interface.hpp"

// Stop, focus and list: the supervisor does the work and guards its
// tables; these pass its answers on unchanged.
namespace launcher_core::api {

HandlerResult<protocol::StopInstanceResponse> handle_stop_instance(CommandContext& context,
                                                                   protocol::StopInstanceRequest request) {
  auto supervisor = context.supervisor_for();
  if (!supervisor) return std::unexpected(std::move(supervisor.error()));
  const auto mode = request.force ? supervise::StopMode::force : supervise::StopMode::graceful;
  return supervise::supervisor_stop_instance(**supervisor, request.instance_id, mode);
}

HandlerResult<protocol::FocusInstanceResponse> handle_focus_instance(CommandContext& context,
                                                                     protocol::FocusInstanceRequest request) {
  auto supervisor = context.supervisor_for();
  if (!supervisor) return std::unexpected(std::move(supervisor.error()));
  return supervise::supervisor_focus_instance(**supervisor, request.instance_id);
}

HandlerResult<protocol::ListInstancesResponse> handle_list_instances(CommandContext& context,
                                                                     protocol::ListInstancesRequest request) {
  auto supervisor = context.supervisor_for();
  if (!supervisor) return std::unexpected(std::move(supervisor.error()));
  return supervise::supervisor_list_instances(**supervisor, request.game);
}

}  // namespace launcher_core::api
