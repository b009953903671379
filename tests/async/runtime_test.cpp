// The async runtime: workers, block_on, blocking work, tasks and shutdown.
#include "async/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "async/block_on.hpp"
#include "async/join_within.hpp"
#include "async/pause_for.hpp"
#include "async/spawn_blocking.hpp"
#include "async/task.hpp"
#include "platform/named_thread.hpp"
#include "support/spawned_child.hpp"

namespace launcher_core::async {
namespace {

using namespace std::chrono_literals;

// Creates a runtime from the options and hands back the owned pointer, recording a test failure
// when create reports an error.
std::unique_ptr<Runtime> make_runtime(RuntimeOptions options = {}) {
  auto rt = Runtime::create(std::move(options));
  EXPECT_TRUE(rt.has_value());
  return std::move(*rt);
}

// Without worker_threads the count follows hardware_concurrency, which may return 0 when unknown;
// the expectation then falls back to 1. On an 8-processor machine the default runtime reports 8.
TEST(Runtime, HasOneWorkerPerProcessorByDefaultAndAtLeastOne) {
  auto rt = make_runtime();
  unsigned n = std::thread::hardware_concurrency();
  EXPECT_EQ(rt->worker_count(), n == 0 ? 1u : n);
  auto single = make_runtime({.worker_threads = 1});
  EXPECT_EQ(single->worker_count(), 1u);
}

// started_workers sets how many of the worker_threads start up front, and ensure_workers raises
// the started count up to that most. Asking for 2 gives 2, then 1 keeps 2, then 10 stops at 3.
TEST(Runtime, StartsTheRestOfItsWorkersOnlyWhenAskedAndNeverMoreThanItsMost) {
  auto rt = make_runtime({.worker_threads = 3, .started_workers = 1});
  EXPECT_EQ(rt->worker_count(), 1u);
  rt->ensure_workers(2);
  EXPECT_EQ(rt->worker_count(), 2u);
  rt->ensure_workers(1);
  EXPECT_EQ(rt->worker_count(), 2u) << "workers are never stopped to match a smaller count";
  rt->ensure_workers(10);
  EXPECT_EQ(rt->worker_count(), 3u);
  // Every started worker serves the one context.
  std::atomic<int> ran{0};
  // Each task is joined before the next is spawned, so the three increments run one after another
  // and ran is exactly 3 once block_on returns.
  auto result = block_on([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      // The counter is passed as a reference parameter rather than captured, so the coroutine does
      // not depend on the temporary lambda staying alive.
      auto task = spawn(rt->executor(), [](std::atomic<int>& count) -> asio::awaitable<void> {
        count.fetch_add(1);
        co_return;
      }(ran));
      (void)co_await task.join();
    }
  }());
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(ran.load(), 3);
  // Once shut down, worker_count is 0 and ensure_workers starts nothing, even below the most of 3.
  rt->shutdown();
  rt->ensure_workers(3);
  EXPECT_EQ(rt->worker_count(), 0u) << "a runtime that is shut down starts nothing";
}

// block_on drives the root coroutine on the calling thread. The task spawned on rt->executor()
// runs on a worker and returns that worker's thread name through join.
TEST(Runtime, BlockOnRunsTheRootOnTheCallingThreadAndSpawnedTasksOnWorkers) {
  auto rt = make_runtime({.worker_threads = 2});
  auto caller = std::this_thread::get_id();
  auto result = block_on([&]() -> asio::awaitable<std::string> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    auto task =
        spawn(rt->executor(), []() -> asio::awaitable<std::string> { co_return platform::current_thread_name(); }());
    auto joined = co_await task.join();
    EXPECT_EQ(std::this_thread::get_id(), caller) << "the root resumes on its own thread";
    co_return joined.value_or("<failed>");
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "tamctl-worker");
}

// An exception escaping the root is not rethrown: block_on returns it as the error side, holding
// the exception's message text.
TEST(Runtime, BlockOnReportsAnEscapingException) {
  auto result = block_on([]() -> asio::awaitable<int> {
    throw std::runtime_error("root broke");
    co_return 1;
  }());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "root broke");
}

// spawn_blocking runs a plain callable on the blocking pool and resumes the awaiting coroutine
// back on the caller's thread. A throwing callable gives a failed TaskError with its message, and
// a void callable gives an empty success.
TEST(Runtime, BlockingWorkRunsOnThePoolAndResumesTheAwaiter) {
  auto rt = make_runtime({.worker_threads = 1});
  auto caller = std::this_thread::get_id();
  auto result = block_on([&]() -> asio::awaitable<std::string> {
    auto name = co_await spawn_blocking(rt->blocking_pool(), [] { return platform::current_thread_name(); });
    EXPECT_EQ(std::this_thread::get_id(), caller);
    auto failed = co_await spawn_blocking(rt->blocking_pool(), []() -> int { throw std::runtime_error("disk gone"); });
    EXPECT_EQ(failed.error(), (TaskError{TaskErrorKind::failed, "disk gone"}));
    auto nothing = co_await spawn_blocking(rt->blocking_pool(), [] {});
    EXPECT_TRUE(nothing.has_value());
    co_return name.value_or("<failed>");
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "tamctl-blocking");
}

// Eight 5ms jobs run on a pool of at most two threads. running counts the jobs inside at one
// moment, and most keeps the highest such count, so a value above 2 would show the bound being
// exceeded.
TEST(Runtime, BlockingPoolNeverExceedsItsBoundAndRunsEverything) {
  BlockingPool pool({.max_threads = 2, .keep_alive = 1000ms});
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      int now = ++running;
      int seen = most.load();
      // On failure compare_exchange_weak reloads seen, so the loop ends once most holds at least
      // now or the swap succeeds.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
      ++done;
    }));
  }
  // Polls until all eight jobs are done; the peak job count and the peak thread count must both
  // stay within 2.
  EXPECT_TRUE(tamctl_test::eventually([&] { return done == 8; }));
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(pool.peak_thread_count(), 2u);
}

// With a keep_alive of 5ms, the single thread ends soon after its one job and thread_count falls
// to 0. A later submit is still accepted.
TEST(Runtime, BlockingPoolRetiresIdleThreads) {
  BlockingPool pool({.max_threads = 4, .keep_alive = 5ms});
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.submit([&] { ran = true; }));
  EXPECT_TRUE(tamctl_test::eventually([&] { return ran && pool.thread_count() == 0; }));
  ASSERT_TRUE(pool.submit([] {}));  // a retired pool starts a thread again
}

// The spin waits until the job has started, so shutdown meets running work. It must outlast the
// 30ms sleep before returning, and afterwards submit returns false.
TEST(Runtime, ShutdownWaitsForRunningBlockingWorkAndRefusesNewWork) {
  auto rt = make_runtime({.worker_threads = 1});
  std::atomic<bool> started{false}, finished{false};
  ASSERT_TRUE(rt->blocking_pool().submit([&] {
    started = true;
    std::this_thread::sleep_for(30ms);
    finished = true;
  }));
  while (!started) std::this_thread::yield();
  rt->shutdown();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(rt->blocking_pool().submit([] {}));
}

// A pool shut down before use refuses the job. spawn_blocking still completes the awaiter, with
// the refused kind as its error.
TEST(Runtime, RefusedBlockingWorkCompletesTheAwaiter) {
  BlockingPool pool;
  pool.shutdown();
  auto result = block_on(
      [&]() -> asio::awaitable<TaskResult<int>> { co_return co_await spawn_blocking(pool, [] { return 1; }); }());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error().kind, TaskErrorKind::refused);
}

// abort is called before join while the task waits on a one-hour timer. join then returns a
// cancelled error, so the test ends long before the timer would.
TEST(Runtime, AbortEndsATaskWaitingOnATimer) {
  auto rt = make_runtime({.worker_threads = 2});
  auto result = block_on([&]() -> asio::awaitable<TaskResult<int>> {
    auto task = spawn(rt->executor(), []() -> asio::awaitable<int> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(asio::use_awaitable);
      co_return 1;
    }());
    task.abort();
    co_return co_await task.join();
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error(), (TaskError{TaskErrorKind::cancelled, "task aborted"}));
}

// ok returns 42 and bad throws. The 20ms pause lets both finish first, so join reads results
// already stored instead of waiting.
TEST(Runtime, JoinGivesAFinishedTasksValueOrItsFailure) {
  auto rt = make_runtime({.worker_threads = 2});
  auto outcome = block_on([&]() -> asio::awaitable<std::pair<TaskResult<int>, TaskResult<void>>> {
    auto ok = spawn(rt->executor(), []() -> asio::awaitable<int> { co_return 42; }());
    auto bad = spawn(rt->executor(), []() -> asio::awaitable<void> {
      throw std::runtime_error("task broke");
      co_return;
    }());
    // Let both finish before joining, so the stored result path is taken too.
    asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
    co_await pause.async_wait(asio::use_awaitable);
    co_return std::pair{co_await ok.join(), co_await bad.join()};
  }());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->first, 42);
  EXPECT_EQ(outcome->second.error(), (TaskError{TaskErrorKind::failed, "task broke"}));
}

// A deadline that runs out leaves the wait at once, the work or the task
// running on; a later join still gets the value.
TEST(Runtime, WaitsForBlockingWorkAndTasksEndAtTheirDeadline) {
  using namespace asio::experimental::awaitable_operators;
  auto rt = make_runtime({.worker_threads = 2});
  std::atomic<bool> release{false}, work_done{false};
  // A blocking job that spins until release races a 20ms timer. The || operator yields a variant
  // whose index 1 is the timer, and the losing job keeps running afterwards.
  auto outcome = block_on([&]() -> asio::awaitable<std::pair<bool, bool>> {
    asio::steady_timer deadline(co_await asio::this_coro::executor, 20ms);
    auto raced = co_await (spawn_blocking(rt->blocking_pool(),
                                          [&] {
                                            while (!release) std::this_thread::sleep_for(1ms);
                                            work_done = true;
                                            return 1;
                                          }) ||
                           deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    EXPECT_EQ(raced.index(), 1u);
    // The flag is a parameter: a coroutine lambda's captures die with the
    // lambda object, before the coroutine ends.
    auto task = spawn(rt->executor(), [](std::atomic<bool>& go) -> asio::awaitable<int> {
      while (!go) co_await pause_for(1ms);
      co_return 7;
    }(release));
    // While go is false the task cannot end within 20ms, so joined_within gives false. Once
    // release is set, the same task is joined within 10s and gives true.
    const bool early = co_await joined_within(task, 20ms);
    release = true;
    const bool late = co_await joined_within(task, 10s);
    co_return std::pair{early, late};
  }());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, std::pair(false, true));
  rt->shutdown();  // waits for the blocking work
  // work_done is set only after release turned true, so its being true shows shutdown waited for
  // the job that lost the race.
  EXPECT_TRUE(work_done);
}

}  // namespace
}  // namespace launcher_core::async
