#pragma once
#include "supervision/supervisor.hpp"

namespace launcher_core::api {

// The supervisor's runtime reconcile for a launch: `runtime_reconcile` run
// on a worker thread of its own with its own single-threaded runtime, its
// failures worded as the launch's runtime worker ("runtime worker failed:
// {}", "runtime worker thread failed").
[[nodiscard]] supervision::LaunchRuntimeReconcile launch_runtime_reconcile();

}  // namespace launcher_core::api
