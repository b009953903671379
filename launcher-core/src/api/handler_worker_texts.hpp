#pragma once
#include "async/worker_texts.hpp"

// How each handler's scoped worker (async/scoped_worker.hpp) words a run
// that gave no outcome; the runtime reconcile's words are its own
// (runtime::kRuntimeWorker), as are the migration install's
// (migrate::kMigrationWorker).
namespace launcher_core::api {

inline constexpr async::WorkerTexts kInstallWorker{"install runtime failed: ", "install worker thread failed"};
inline constexpr async::WorkerTexts kNewsWorker{"news runtime failed: ", "news worker thread failed"};
inline constexpr async::WorkerTexts kCheckerWorker{"checker runtime failed: ", "checker worker thread failed"};

}  // namespace launcher_core::api
