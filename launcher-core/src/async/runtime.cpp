#include "async/runtime.hpp"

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
  std::unique_ptr<Runtime> rt(new Runtime(std::move(options)));
  for (std::size_t i = 0; i < rt->options_.worker_threads; ++i) {
    auto worker =
        platform::NamedThread::spawn({rt->options_.worker_name, std::nullopt}, [raw = rt.get()] { raw->run_worker(); });
    if (!worker) {
      std::string error = "cannot start runtime worker thread: " + worker.error();
      rt->shutdown();
      return std::unexpected(std::move(error));
    }
    rt->workers_.push_back(std::move(*worker));
  }
  return rt;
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
  if (shut_down_) return;
  shut_down_ = true;
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers_) (void)worker.join();
  workers_.clear();
  // The workers are gone, so nothing but running blocking work can still
  // reach the pool; its completions land in the stopped context and are
  // destroyed with it.
  blocking_.shutdown();
}

}  // namespace launcher_core::async
