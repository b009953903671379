/*
 * Maps each worker kind to its two failure texts and turns them into `Io` errors. The runtime text
 * gets the failure's message in its placeholder; the thread text is used as it is.
 */
#include "api/scoped_worker.hpp"

#include <fmt/format.h>

namespace launcher_core::api {

WorkerTexts worker_texts(WorkerKind kind) {
  switch (kind) {
    case WorkerKind::install:
      return {"install runtime failed: {}", "install worker thread failed"};
    case WorkerKind::runtime:
    case WorkerKind::launch_runtime:
      return {"runtime worker failed: {}", "runtime worker thread failed"};
    case WorkerKind::news:
      return {"news runtime failed: {}", "news worker thread failed"};
    case WorkerKind::self_update:
      return {"self-update runtime failed: {}", "self-update worker thread failed"};
    case WorkerKind::checker:
      return {"checker runtime failed: {}", "checker worker thread failed"};
    case WorkerKind::migration:
      return {"migration runtime failed: {}", "migration worker thread failed"};
  }
  // Reached only for a value outside the enum's members, which gets the generic texts.
  return {"worker runtime failed: {}", "worker thread failed"};
}

protocol::CoreError worker_runtime_failed(WorkerKind kind, std::string_view why) {
  // The format string is chosen at run time, so `fmt::runtime` skips the compile-time check.
  return protocol::CoreError::Io{fmt::format(fmt::runtime(worker_texts(kind).runtime_failure), why)};
}

protocol::CoreError worker_thread_failed(WorkerKind kind) {
  return protocol::CoreError::Io{std::string(worker_texts(kind).thread_failure)};
}

}  // namespace launcher_core::api
