#pragma once
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/blocking_pool.hpp"
#include "platform/named_thread.hpp"

namespace launcher_core::async {

struct RuntimeOptions {
  // Threads running async tasks; 0 means one per logical processor.
  std::size_t worker_threads = 0;
  BlockingPoolOptions blocking;
  std::string worker_name = "tamctl-worker";
};

// The process's one multi-threaded async runtime: a shared io_context run
// by the worker threads (I/O and timers both live in it) and a bounded pool
// for blocking work. Built once by the dispatch thread and shut down when
// the async main returns.
class Runtime {
 public:
  using Executor = asio::io_context::executor_type;

  // Starts the workers. The error names what could not be started.
  [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, std::string> create(RuntimeOptions options = {});

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Where spawned tasks run. Any thread may use it.
  [[nodiscard]] Executor executor() noexcept { return io_.get_executor(); }
  [[nodiscard]] BlockingPool& blocking_pool() noexcept { return blocking_; }
  [[nodiscard]] std::size_t worker_count() const noexcept { return workers_.size(); }

  // Stops the workers (tasks that have not finished are dropped at their
  // next suspension point), then waits for blocking work that is already
  // running and drops queued blocking work. Idempotent; call from the thread
  // that created the runtime, never from a worker.
  void shutdown();

 private:
  explicit Runtime(RuntimeOptions options);
  void run_worker();

  RuntimeOptions options_;
  // Declared before the pool: blocking work holds completion handlers that
  // belong to this context, so the pool must be gone before the context.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<Executor>> keep_running_;
  BlockingPool blocking_;
  std::vector<platform::NamedThread> workers_;
  bool shut_down_ = false;
};

}  // namespace launcher_core::async
