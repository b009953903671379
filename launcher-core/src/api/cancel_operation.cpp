#include <mutex>
#include <optional>

#include "api/handlers.hpp"
#include "api/operation_registry.hpp"
#include "install/install_store.hpp"
#include "owner_state/owner_state.hpp"

namespace launcher_core::api {

// Runs on the connection's task and never waits for the run: it raises the
// run's cancel flag and says what became of the operation. The final
// look-up holds the install store's commit gate, under which an install
// makes its last cancel check, activates and records its commit, so the
// answer never reports "cancelled" for a run that went on to commit.
HandlerResult<protocol::CancelOperationResponse> handle_cancel_operation(CommandContext& context,
                                                                         protocol::CancelOperationRequest request) {
  const std::string& id = request.operation_id;
  const std::uint64_t now = owner_state::unix_now_secs(context.services().clock);
  context.operations().with_locked([&](OperationMap& operations) { prune_operation_registry(operations, now); });
  context.operations().with_locked([&](OperationMap& operations) {
    if (auto it = operations.find(id); it != operations.end()) it->second.cancel->exchange(true);
  });

  auto store = install_store_for(context);
  std::unique_lock<std::mutex> gate;
  if (store) gate = std::unique_lock(install::install_commit_gate(*store));
  return context.operations().with_locked([&](OperationMap& operations) {
    protocol::CancelOperationResponse response{false, id, std::string(protocol::cancel_message_unknown), std::nullopt};
    auto it = operations.find(id);
    if (it == operations.end()) return response;
    if (it->second.committed) {
      response.message = protocol::cancel_message_committed;
      response.committed = it->second.committed;
    } else {
      response.cancelled = true;
      response.message = protocol::cancel_message_cancelled;
    }
    return response;
  });
}

}  // namespace launcher_core::api
