#include <fmt/format.h>

#include <asio/bind_executor.hpp>
#include <chrono>
#include <utility>

#include "async/join_within.hpp"
#include "discovery/discovery_record.hpp"
#include "log/log.hpp"
#include "owner_life/internal/background_tasks.hpp"
#include "platform/wakeable_sleep.hpp"

namespace launcher_core::owner_life {

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every `check` until it holds or `budget` has passed since
// the call; whether it held.
template <class F>
asio::awaitable<bool> settle_within(std::chrono::nanoseconds budget, std::chrono::nanoseconds check, F done) {
  const auto until = Clock::now() + budget;
  for (;;) {
    if (done()) co_return true;
    if (Clock::now() >= until) co_return false;
    co_await pause_for(check);
  }
}

std::vector<async::Task<void>> take_tasks(TaskSet& set) {
  std::lock_guard lock(set.mutex);
  return std::exchange(set.tasks, {});
}

}  // namespace

asio::awaitable<std::optional<CoreError>> graceful_shutdown(LiveOwner& server) {
  const LifeTimings& t = server.timings;
  server.scheduler_stop->store(true);

  if (auto accepting = std::exchange(server.accept_task, std::nullopt)) {
    server.shutdown->announce();
    if (!co_await async::joined_within(*accepting, t.accept_stop)) {
      log::warn(kLogTarget, "intake did not stop; proceeding to drain handlers");
    }
  }

  server.authority->fence();
  server.shutdown->announce();

  // Abort every task, then wait for them in order within one budget; a
  // blocking poll already running cannot be aborted and is waited for
  // below through its in-flight count.
  auto tasks = take_tasks(*server.tasks);
  for (auto& task : tasks) task.abort();
  const auto drain_until = Clock::now() + t.task_drain;
  for (auto& task : tasks) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(drain_until - Clock::now());
    if (left <= std::chrono::nanoseconds::zero()) break;
    if (!co_await async::joined_within(task, left)) break;
  }

  const bool settled = co_await settle_within(t.scheduler_settle, t.scheduler_check,
                                              [&] { return server.scheduler_in_flight->load() == 0; });
  const bool leases_gone =
      co_await settle_within(t.lease_wait, t.lease_check, [&] { return server.authority->leases() == 0; });

  // A lock lost to another owner is not this owner's to write under.
  if (server.before_release && lock_still_ours(server.lock_file)) server.before_release();
  if (server.discovery) server.discovery->withdraw();
  {
    std::lock_guard lock(server.owner_lock->mutex);
    server.owner_lock->lock.reset();
  }

  if (!settled) {
    log::warn(kLogTarget,
              "scheduler poll still in flight after idle budget; stopped polls persist nothing, but the worker "
              "outlived unpublish");
    co_return CoreError(CoreError::Cancelled{"scheduler-poll-settle"});
  }
  if (!leases_gone) {
    co_return CoreError(CoreError::LockError{
        fmt::format("graceful shutdown timed out with {} admitted operations still holding authority leases; OS "
                    "lock remains pinned",
                    server.authority->leases())});
  }
  co_return std::nullopt;
}

asio::awaitable<void> serve_until_shutdown(std::unique_ptr<LiveOwner> server, async::ShutdownSignal& interrupt,
                                           const LifeOperations& services) {
  // The async main's own thread has nothing else to run while the owner
  // serves, so it pauses here in a plain sleep of its own rather than on a
  // timer of its context: an idle owner's turn is then one wait and one
  // look (platform/wakeable_sleep.hpp). The interrupt ends the pause from a
  // worker of the runtime.
  auto pause = std::make_shared<platform::WakeableSleep>();
  interrupt.async_wait(asio::bind_executor(server->runtime.executor, [pause](std::error_code ec) {
    if (!ec) pause->wake();
  }));
  for (;;) {
    if (interrupt.announced() || !pause->sleep_for(server->timings.serve_tick) || interrupt.announced()) break;
    // The look no watch replaces: a folder above the root reached
    // through a link that now points elsewhere, a mount over it, a folder
    // above made unreadable. It costs nothing more than the tick's own
    // wake-up.
    if (owner_authority_held(*server)) (void)look_at_lock(server->lock_file, *server->shutdown, *server->authority);
    if (!owner_authority_held(*server)) {
      services.write_stderr("owner authority lost; daemon exiting\n");
      break;
    }
  }
  auto outcome = co_await graceful_shutdown(*server);
  server.reset();  // the drop path, which finds little left to do
  if (outcome) services.write_stderr(fmt::format("graceful shutdown incomplete: {}\n", outcome->display()));
}

}  // namespace launcher_core::owner_life
