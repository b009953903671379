#include <utility>

#include "api/check_updates.hpp"
#include "async/spawn_blocking.hpp"
#include "owner_life/internal/background_tasks.hpp"
#include "platform/clock.hpp"

namespace launcher_core::owner_life {

namespace {

// What one scheduled poll needs; copied into the blocking job so the job
// never reaches into the server, which may be gone when it ends.
struct PollJob {
  SchedulerPoll poll;
  std::shared_ptr<api::CommandContext> context;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;

  void operator()() const {
    if (!stop->load() && poll) poll(*context, context->services().clock.unix_seconds(), *stop);
    in_flight->fetch_sub(1);
  }
};

PollJob poll_job(const LiveOwner& server) {
  return PollJob{server.poll, server.context, server.scheduler_stop, server.scheduler_in_flight};
}

// Raises the in-flight count, runs one poll on the blocking pool and waits
// for it. A poll the pool refuses never runs, so the count comes down here.
asio::awaitable<void> run_one_poll(async::BlockingPool& pool, PollJob job) {
  job.in_flight->fetch_add(1);
  auto in_flight = job.in_flight;
  auto ran = co_await async::spawn_blocking(pool, std::move(job));
  if (!ran && ran.error().kind == async::TaskErrorKind::refused) in_flight->fetch_sub(1);
}

asio::awaitable<void> scheduler_task(async::BlockingPool& pool, PollJob job,
                                     std::shared_ptr<async::ShutdownSignal> shutdown, std::chrono::nanoseconds period) {
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Measured from the end of the last poll: a late tick delays the next
    // one, and missed ticks are not made up.
    if (!co_await wait_period(timer, *shutdown, period)) co_return;
    co_await run_one_poll(pool, job);
  }
}

}  // namespace

SchedulerPoll update_check_poll() {
  return [](api::CommandContext& context, std::int64_t now, const std::atomic<bool>& stop) {
    const std::uint64_t seconds = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    (void)api::scheduler_poll(context, std::nullopt, seconds, stop);
  };
}

void start_background_schedule(LiveOwner& server) {
  async::BlockingPool& pool = *server.runtime.blocking_pool;
  // The start-up poll goes to the pool directly: a job already queued
  // cannot be lost to an abort that comes before its task first runs, and
  // the shutdown waits for it through the in-flight count.
  server.scheduler_in_flight->fetch_add(1);
  if (!pool.submit(poll_job(server))) server.scheduler_in_flight->fetch_sub(1);
  auto ticking = async::spawn(server.runtime.executor,
                              scheduler_task(pool, poll_job(server), server.shutdown, server.timings.scheduler_period));
  std::lock_guard lock(server.tasks->mutex);
  server.tasks->tasks.push_back(std::move(ticking));
}

}  // namespace launcher_core::owner_life
