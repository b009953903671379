/*
 * Three handlers that each get the owner's supervisor from the context, return that lookup's error
 * as the command's error when it fails, and otherwise pass one request field to the matching
 * supervisor call.
 */
#include "api/handlers.hpp"
#include "instances/supervisor_interface.hpp"

// Stop, focus and list: the supervisor does the work and guards its
// tables; these pass its answers on unchanged.
namespace launcher_core::api {

HandlerResult<protocol::StopInstanceResponse> handle_stop_instance(CommandContext& context,
                                                                   protocol::StopInstanceRequest request) {
  auto supervisor = context.supervisor_for();
  // The lookup's error is moved into the result, so a command without a supervisor ends before its
  // request is read.
  if (!supervisor) return std::unexpected(std::move(supervisor.error()));
  // Only a request with `force` set stops forcibly; every other stop is graceful.
  const auto mode = request.force ? instances::StopMode::force : instances::StopMode::graceful;
  return (*supervisor)->stop_instance(request.instance_id, mode);
}

HandlerResult<protocol::FocusInstanceResponse> handle_focus_instance(CommandContext& context,
                                                                     protocol::FocusInstanceRequest request) {
  auto supervisor = context.supervisor_for();
  if (!supervisor) return std::unexpected(std::move(supervisor.error()));
  return (*supervisor)->focus_instance(request.instance_id);
}

HandlerResult<protocol::ListInstancesResponse> handle_list_instances(CommandContext& context,
                                                                     protocol::ListInstancesRequest request) {
  auto supervisor = context.supervisor_for();
  if (!supervisor) return std::unexpected(std::move(supervisor.error()));
  return (*supervisor)->list_instances(request.game);
}

}  // namespace launcher_core::api
