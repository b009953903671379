#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "api/operation_registry.hpp"
#include "api/progress_totals.hpp"

// What an install or migration run carries into its worker: who it is,
// the flag that asks it to stop, and the callbacks through which it
// reports commits and progress. Built at the start of each run and moved
// into the run's worker thread.
namespace launcher_core::api {

struct OperationHandle {
  std::string operation_id;
  std::string command;  // the command that started the run
  // A fresh flag of its own; an install worker replaces it with its
  // registry entry's, so that `cancel_operation` reaches the run.
  CancelFlag cancel = new_cancel_flag();
  // Empty until the install worker sets them (record_committed_install,
  // publish_download_progress, account_overall_bytes).
  CommitCallback on_commit;
  DownloadProgressCallback on_download_progress;
  OverallBytesCallback on_overall_bytes;
  // Unix seconds at the start of the run (0 when the clock read before 1970).
  std::uint64_t started_at = 0;

  [[nodiscard]] bool cancel_requested() const { return cancel->load(std::memory_order_acquire); }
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
