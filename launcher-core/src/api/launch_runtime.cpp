/*
 * Builds the reconcile the supervisor calls at launch: a lambda that runs
 * `runtime::runtime_reconcile` through `run_launch_runtime_worker` and returns its resolved
 * runtime or failure.
 */
#include "api/launch_runtime.hpp"

#include "api/scoped_worker.hpp"
#include "runtime/runtime_reconcile.hpp"

namespace launcher_core::api {

supervision::LaunchRuntimeReconcile launch_runtime_reconcile() {
  return [](const runtime::RuntimeStore& store, const runtime::RuntimeRequest& request,
            const network::ArtifactSource& source, const runtime::RuntimeOperation& operation,
            owner::SharedOwnerState& owner_state) {
    return run_launch_runtime_worker<runtime::ResolvedRuntime>(
        [&]() -> asio::awaitable<WorkResult<runtime::ResolvedRuntime>> {
          co_return co_await runtime::runtime_reconcile(store, request, source, operation, owner_state);
        });
  };
}

}  // namespace launcher_core::api
