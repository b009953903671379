#pragma once
#include "owner_client/session.hpp"
#include "runner/runner_options.hpp"

namespace tamctl::runner {

// What every arm works with. Both live in the runner's frame, which awaits
// the arm, so the references outlive it.
struct ArmContext {
  launcher_core::owner_client::ClientSession& session;
  const RunnerOptions& options;

  [[nodiscard]] bool dev() const { return options.dev_mode == process::DevMode::on; }
};

}  // namespace tamctl::runner
