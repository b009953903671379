#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "install/install_options.hpp"

// What an install or migration run carries into its worker: who it is,
// and the hooks through which it is stopped and reports commits and
// progress. Built at the start of each run and moved into the run's
// worker thread.
namespace launcher_core::api {

struct OperationHandle {
  std::string operation_id;
  std::string command;  // the command that started the run
  // A fresh cancel flag of its own and no observers: an install worker
  // replaces the flag with its registry entry's, so that
  // `cancel_operation` reaches the run, and sets the observers
  // (record_committed_install, publish_download_progress,
  // account_overall_bytes); the install's options take them whole.
  install::RunHooks hooks;
  // Unix seconds at the start of the run (0 when the clock read before 1970).
  std::uint64_t started_at = 0;

  [[nodiscard]] bool cancel_requested() const { return hooks.cancel->load(std::memory_order_acquire); }
};

[[nodiscard]] inline OperationHandle operation_handle_new(std::string operation_id, std::string command,
                                                          std::uint64_t started_at) {
  OperationHandle handle;
  handle.operation_id = std::move(operation_id);
  handle.command = std::move(command);
  handle.started_at = started_at;
  return handle;
}

}  // namespace launcher_core::api
