#pragma once
#include "async/worker_texts.hpp"
#include "network/chunk_sink.hpp"
#include "owner_state/owner_state.hpp"
#include "runtime/runtime_operation.hpp"
#include "runtime/runtime_records.hpp"
#include "runtime/runtime_store.hpp"

// The runtime reconcile for callers that block their own thread (a launch,
// `dev.resolve_runtime`): run to its end on a worker thread of its own with
// a single-threaded runtime of its own (async/scoped_worker.hpp).
namespace launcher_core::runtime {

// How a reconcile's worker run that gave no outcome is worded.
inline constexpr async::WorkerTexts kRuntimeWorker{"runtime worker failed: ", "runtime worker thread failed"};

// `runtime_reconcile` on a scoped worker: its outcome unchanged, or `Io`
// in the words of kRuntimeWorker.
[[nodiscard]] RuntimeResult<ResolvedRuntime> reconcile_on_worker(const RuntimeStore& store,
                                                                 const RuntimeRequest& request,
                                                                 const network::ArtifactSource& source,
                                                                 const RuntimeOperation& operation,
                                                                 owner_state::SharedOwnerState& owner_state);

}  // namespace launcher_core::runtime
