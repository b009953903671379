#pragma once
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/core_error.hpp"

// The scoped worker runner: one piece of asynchronous work run on a thread
// of its own with a single-threaded runtime of its own, both ended before
// the call returns. Handlers that block their own thread (on the blocking
// pool or a connection's task) use it so that the work never runs on the
// caller's runtime. Nothing survives a call: no pool, no runtime kept.
//
// The work may refer to the caller's stack: the worker thread has ended
// (joined) before the runner returns. Errors of the work come back as they
// are; a runtime that cannot be built or a worker that ends abnormally
// (an exception escaping the work) becomes `Io` with the member's text, the
// failure's own message dropped.
namespace launcher_core::api {

// Which work a run carries; each member has its own failure texts.
enum class WorkerKind : std::uint8_t { install, runtime, launch_runtime, news, self_update, checker, migration };

struct WorkerTexts {
  std::string_view runtime_failure;  // "{}" is the runtime error's message
  std::string_view thread_failure;
};

[[nodiscard]] WorkerTexts worker_texts(WorkerKind kind);
[[nodiscard]] protocol::CoreError worker_runtime_failed(WorkerKind kind, std::string_view why);
[[nodiscard]] protocol::CoreError worker_thread_failed(WorkerKind kind);

template <class T>
using WorkResult = std::expected<T, protocol::CoreError>;
template <class T>
using WorkItem = std::function<asio::awaitable<T>()>;

namespace detail {

// Runs `work` on a new thread with its own io_context and joins it. The
// outcome is the work's value, or the runtime or thread failure.
template <class T>
WorkResult<T> run_scoped(WorkerKind kind, const WorkItem<T>& work) {
  std::optional<T> value;
  std::optional<protocol::CoreError> failure;
  auto body = [&] {
    std::optional<asio::io_context> io;
    try {
      io.emplace(1);
    } catch (const std::exception& e) {
      failure = worker_runtime_failed(kind, e.what());
      return;
    }
    try {
      asio::co_spawn(*io, work(), [&](std::exception_ptr thrown, std::optional<T> out) {
        if (thrown) {
          failure = worker_thread_failed(kind);
        } else {
          value = std::move(out);
        }
      });
      io->run();
    } catch (...) {
      failure = worker_thread_failed(kind);
    }
    // Tasks the work left running are dropped with the context here.
  };
  try {
    std::thread worker(body);
    worker.join();
  } catch (...) {
    // The system refused the thread: no work ran.
    return std::unexpected(worker_thread_failed(kind));
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (!value) return std::unexpected(worker_thread_failed(kind));
  return std::move(*value);
}

}  // namespace detail

// One member of the family: runs work yielding `WorkResult<T>` and passes
// its outcome on unchanged (a `CoreError` of the work is not wrapped).
template <class T>
WorkResult<T> run_worker(WorkerKind kind, const WorkItem<WorkResult<T>>& work) {
  auto outcome = detail::run_scoped<WorkResult<T>>(kind, work);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome);
}

template <class T>
WorkResult<T> run_install_worker(const WorkItem<WorkResult<T>>& work) {
  return run_worker<T>(WorkerKind::install, work);
}
template <class T>
WorkResult<T> run_runtime_worker(const WorkItem<WorkResult<T>>& work) {
  return run_worker<T>(WorkerKind::runtime, work);
}
template <class T>
WorkResult<T> run_launch_runtime_worker(const WorkItem<WorkResult<T>>& work) {
  return run_worker<T>(WorkerKind::launch_runtime, work);
}
template <class T>
WorkResult<T> run_news_worker(const WorkItem<WorkResult<T>>& work) {
  return run_worker<T>(WorkerKind::news, work);
}
template <class T>
WorkResult<T> run_self_update_worker(const WorkItem<WorkResult<T>>& work) {
  return run_worker<T>(WorkerKind::self_update, work);
}
template <class T>
WorkResult<T> run_migration_worker(const WorkItem<WorkResult<T>>& work) {
  return run_worker<T>(WorkerKind::migration, work);
}

// The checker's member: the work yields one outcome per target; a runtime
// or thread failure gives one copy of the same `Io` per target, in order.
template <class T>
std::vector<WorkResult<T>> run_checker_worker(std::size_t targets, const WorkItem<std::vector<WorkResult<T>>>& work) {
  auto outcome = detail::run_scoped<std::vector<WorkResult<T>>>(WorkerKind::checker, work);
  if (outcome) return std::move(*outcome);
  return std::vector<WorkResult<T>>(targets, std::unexpected(outcome.error()));
}

}  // namespace launcher_core::api
