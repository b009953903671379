#pragma once
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/blocking_pool.hpp"
#include "platform/named_thread.hpp"

namespace launcher_core::async {

struct RuntimeOptions {
  // The most threads running async tasks; 0 means one per logical processor.
  std::size_t worker_threads = 0;
  // How many of them start with the runtime; 0 means all. The others start
  // when `ensure_workers` asks for them, so a process that serves one
  // request never pays for threads it does not use.
  std::size_t started_workers = 0;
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
  // The workers running now.
  [[nodiscard]] std::size_t worker_count() const;
  // Starts workers until `count` run, never more than the most the options
  // allow; any thread may call it. A worker that cannot be started is
  // logged and left out: the ones running carry on.
  void ensure_workers(std::size_t count);

  // Stops the workers (tasks that have not finished are dropped at their
  // next suspension point), then waits for blocking work that is already
  // running and drops queued blocking work. Idempotent; call from the thread
  // that created the runtime, never from a worker.
  void shutdown();

 private:
  explicit Runtime(RuntimeOptions options);
  void run_worker();
  // Starts one more worker; the error names why it could not.
  [[nodiscard]] std::expected<void, std::string> start_worker();

  RuntimeOptions options_;
  // Declared before the pool: blocking work holds completion handlers that
  // belong to this context, so the pool must be gone before the context.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<Executor>> keep_running_;
  BlockingPool blocking_;
  mutable std::mutex workers_mutex_;
  std::vector<platform::NamedThread> workers_;
  bool shut_down_ = false;
};

}  // namespace launcher_core::async
