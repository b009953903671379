#include "async/runtime.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "log/log.hpp"

namespace launcher_core::async {

namespace {
constexpr std::string_view kTarget = "launcher_core::async";

std::size_t default_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      io_(static_cast<int>(options_.worker_threads)),
      keep_running_(asio::make_work_guard(io_)),
      blocking_(options_.blocking) {}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(RuntimeOptions options) {
  if (options.worker_threads == 0) options.worker_threads = default_worker_count();
  if (options.started_workers == 0 || options.started_workers > options.worker_threads) {
    options.started_workers = options.worker_threads;
  }
  std::unique_ptr<Runtime> rt(new Runtime(std::move(options)));
  for (std::size_t i = 0; i < rt->options_.started_workers; ++i) {
    if (auto started = rt->start_worker(); !started) {
      rt->shutdown();
      return std::unexpected(std::move(started.error()));
    }
  }
  return rt;
}

std::expected<void, std::string> Runtime::start_worker() {
  std::lock_guard lock(workers_mutex_);
  if (shut_down_) return std::unexpected(std::string("runtime is shut down"));
  auto worker = platform::NamedThread::spawn({options_.worker_name, std::nullopt}, [this] { run_worker(); });
  if (!worker) return std::unexpected("cannot start runtime worker thread: " + worker.error());
  workers_.push_back(std::move(*worker));
  return {};
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(workers_mutex_);
  return workers_.size();
}

void Runtime::ensure_workers(std::size_t count) {
  count = std::min(count, options_.worker_threads);
  while (worker_count() < count) {
    if (auto started = start_worker(); !started) {
      log::warn(kTarget, "runtime keeps the workers it has", {{"error", started.error()}});
      return;
    }
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_worker() {
  // A handler that throws (a detached task's exception) leaves run(); the
  // worker logs it and goes back to work so one task cannot shrink the pool.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      log::error(kTarget, "task failed on a runtime worker", {{"error", e.what()}});
    } catch (...) {
      log::error(kTarget, "task failed on a runtime worker", {{"error", "unknown exception"}});
    }
  }
}

void Runtime::shutdown() {
  std::vector<platform::NamedThread> workers;
  {
    std::lock_guard lock(workers_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    workers.swap(workers_);
  }
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers) (void)worker.join();
  // The workers are gone, so nothing but running blocking work can still
  // reach the pool; its completions land in the stopped context and are
  // destroyed with it.
  blocking_.shutdown();
}

}  // namespace launcher_core::async
