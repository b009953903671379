/*
 * Runs `runtime_reconcile` to its end through `async::run_scoped`, using the texts of
 * `kRuntimeWorker` and `protocol::io_failure` for a run that yields no outcome.
 */
#include "runtime/reconcile_worker.hpp"

#include "async/scoped_worker.hpp"
#include "runtime/runtime_reconcile.hpp"

namespace launcher_core::runtime {

RuntimeResult<ResolvedRuntime> reconcile_on_worker(const RuntimeStore& store, const RuntimeRequest& request,
                                                   const network::ArtifactSource& source,
                                                   const RuntimeOperation& operation,
                                                   owner_state::SharedOwnerState& owner_state) {
  return async::run_scoped<RuntimeResult<ResolvedRuntime>>(
      kRuntimeWorker,
      [&]() -> asio::awaitable<RuntimeResult<ResolvedRuntime>> {
        // The lambda captures the arguments by reference, which is sound only while this call
        // blocks until the run ends.
        co_return co_await runtime_reconcile(store, request, source, operation, owner_state);
      },
      protocol::io_failure);
}

}  // namespace launcher_core::runtime
