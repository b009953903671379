// The scoped worker runner: one thread and one runtime per call, the
// work's outcome passed on unchanged, a run that gives none reported in the
// caller's words without the failure's own message.
#include "async/scoped_worker.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace async = launcher_core::async;
using Outcome = std::expected<std::string, std::string>;

// The first text prefixes the reason of a runtime failure; the second stands alone for a worker
// that ended without an outcome.
constexpr async::WorkerTexts kTexts{"demo runtime failed: ", "demo worker thread failed"};

// Builds a failed outcome from the text alone, the form run_scoped needs to report a run that gave
// no outcome.
Outcome as_failure(std::string text) { return std::unexpected(std::move(text)); }

// Runs one work item through run_scoped with the fixed texts and as_failure.
Outcome run(const async::WorkItem<Outcome>& work) { return async::run_scoped<Outcome>(kTexts, work, as_failure); }

TEST(ScopedWorker, TheWorksValueOrErrorComesBackUnchanged) {
  EXPECT_EQ(run([]() -> asio::awaitable<Outcome> { co_return "fetched"; }), Outcome("fetched"));
  EXPECT_EQ(run([]() -> asio::awaitable<Outcome> { co_return std::unexpected("not found: demo"); }),
            Outcome(std::unexpected("not found: demo")));
}

// steps lives on the caller's stack but is changed from the worker thread; the test expects it to
// be 1 once run returns, after a real timer wait on the worker.
TEST(ScopedWorker, TheWorkRunsOnAThreadOfItsOwnWithTimersAndMayUseTheCallersStack) {
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  int steps = 0;  // on the caller's stack
  auto outcome = run([&]() -> asio::awaitable<Outcome> {
    worker = std::this_thread::get_id();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds{1});
    co_await timer.async_wait(asio::use_awaitable);
    ++steps;
    co_return "done";
  });
  EXPECT_EQ(outcome, Outcome("done"));
  EXPECT_EQ(steps, 1);
  EXPECT_NE(worker, caller);
}

// The exception's own message does not reach the outcome; only the second text of kTexts does.
TEST(ScopedWorker, AnAbnormalEndGivesTheThreadFailureTextWithoutItsMessage) {
  auto outcome = run([]() -> asio::awaitable<Outcome> {
    throw std::runtime_error("secret detail");
    co_return "never";
  });
  EXPECT_EQ(outcome, Outcome(std::unexpected("demo worker thread failed")));
}

// The failure builder gets the text and makes one error per target, so a thrown batch of 3 gives
// three copies of the thread failure text. A completed batch comes back as returned, even with
// mixed values and errors.
TEST(ScopedWorker, OneFailureMayStandForEveryOutcomeOfABatch) {
  using Outcomes = std::vector<std::expected<int, std::string>>;
  auto for_each_of = [](std::size_t targets) {
    return [targets](std::string text) { return Outcomes(targets, std::unexpected(text)); };
  };
  auto failed = async::run_scoped<Outcomes>(
      kTexts,
      []() -> asio::awaitable<Outcomes> {
        throw std::runtime_error("boom");
        co_return Outcomes{};
      },
      for_each_of(3));
  EXPECT_EQ(failed, Outcomes(3, std::unexpected("demo worker thread failed")));
  auto fetched = async::run_scoped<Outcomes>(
      kTexts,
      []() -> asio::awaitable<Outcomes> {
        co_return Outcomes{1, std::unexpected("cancelled")};
      },
      for_each_of(2));
  EXPECT_EQ(fetched, (Outcomes{1, std::unexpected("cancelled")}));
}

// The reason is appended to the first text, giving the prefix followed by no timer.
TEST(ScopedWorker, TheRuntimeFailureTextFollowsTheCallersWords) {
  EXPECT_EQ(async::runtime_failure_text(kTexts, "no timer"), "demo runtime failed: no timer");
}

TEST(ScopedWorker, TwoCallersGetTwoIndependentWorkers) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto work = [&]() -> asio::awaitable<Outcome> {
    const int now_inside = ++inside;
    int seen = most.load();
    while (seen < now_inside && !most.compare_exchange_weak(seen, now_inside)) {
    }
    // Each waits until both are in: they can only meet on two threads.
    while (inside.load() < 2) {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds{1});
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return "met";
  };
  // Each std::async thread calls run on its own. Both must come back met, and most must reach 2,
  // which needs both work items inside at once.
  auto a = std::async(std::launch::async, [&] { return run(work); });
  auto b = std::async(std::launch::async, [&] { return run(work); });
  EXPECT_EQ(a.get(), Outcome("met"));
  EXPECT_EQ(b.get(), Outcome("met"));
  EXPECT_EQ(most.load(), 2);
}

}  // namespace
