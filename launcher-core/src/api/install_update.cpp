#include "api/handlers.hpp"
#include "api/install_worker.hpp"
#include "api/operation_registry.hpp"
#include "install/install_roads.hpp"
#include "owner_state/owner_state.hpp"

namespace launcher_core::api {
namespace {

HandlerResult<protocol::InstallUpdateResponse> install_update_answer(CommandContext& context,
                                                                     const protocol::InstallUpdateRequest& request) {
  auto store = install_store_for(context);
  if (!store) return protocol::io_failure("install root not configured");
  const install::RoadOwner owner{*store, context.services().http,
                                 context.is_dev() ? install::InstallMode::dev : install::InstallMode::production,
                                 context.root(), owner_state::unix_now_secs(context.services().clock)};
  auto plan = install::plan_install(owner, request);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto answer = install_update_worker(
      context,
      InstallRun{*store, std::move(plan->verified), plan->source.get(), &request, std::move(plan->version), {}});
  if (!answer) return answer;
  if (auto settled = install::settle_installed_plan(*store, request, *plan); !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  return answer;
}

}  // namespace

// Runs on the blocking pool and waits there for the install's own worker
// thread. A failure before any worker attached drops the entry that
// admission made for the operation id, so a later cancel answers "no such
// operation".
HandlerResult<protocol::InstallUpdateResponse> handle_install_update(CommandContext& context,
                                                                     protocol::InstallUpdateRequest request) {
  auto answer = install_update_answer(context, request);
  if (!answer && request.operation_id) {
    context.operations().with_locked([&](OperationMap& operations) {
      auto it = operations.find(*request.operation_id);
      if (it != operations.end() && !it->second.attached) operations.erase(it);
    });
  }
  return answer;
}

}  // namespace launcher_core::api
