#pragma once
#include <atomic>
#include <memory>
#include <string>

namespace launcher_core::runtime {

// The operation a runtime reconcile runs under: its id, carried into
// `Cancelled` and `VerificationMismatch` errors, and the cancel flag that
// `cancel_operation` sets from another thread. The flag is read without a
// lock at fixed points (once per archive member while unpacking).
struct RuntimeOperation {
  std::string operation_id;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  [[nodiscard]] bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

}  // namespace launcher_core::runtime
