// The frame every handler runs in: the dev-mode gate, and the scoped worker
// runner (one thread and one runtime per call, errors of the work passed
// on, abnormal ends reported with the member's own text).
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/handlers.hpp"
#include "api/scoped_worker.hpp"

namespace {

namespace api = launcher_core::api;
using launcher_core::protocol::CoreError;
using Outcome = api::WorkResult<std::string>;

TEST(DevModeGate, OutsideDevModeEveryCommandIsRefusedWithTheSameReason) {
  const std::string reason = "dev diagnostics disabled in production mode; require explicit --dev mode";
  const struct {
    api::DevMode dev;
    std::string command;
    std::expected<void, CoreError> answer;
  } cases[] = {
      {api::DevMode::production, "dev.watch", std::unexpected(CoreError::DevCommandRefused{"dev.watch", reason})},
      {api::DevMode::production, "dev.resolve_runtime",
       std::unexpected(CoreError::DevCommandRefused{"dev.resolve_runtime", reason})},
      {api::DevMode::production, "", std::unexpected(CoreError::DevCommandRefused{"", reason})},
      {api::DevMode::dev, "dev.watch", {}},
      {api::DevMode::dev, "anything at all", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(api::dev_mode_gate(c.dev, c.command), c.answer) << c.command;
}

TEST(ScopedWorker, TheWorksValueOrErrorComesBackUnchanged) {
  EXPECT_EQ(api::run_news_worker<std::string>([]() -> asio::awaitable<Outcome> { co_return "fetched"; }),
            Outcome("fetched"));
  EXPECT_EQ(api::run_install_worker<std::string>([]() -> asio::awaitable<Outcome> {
              co_return std::unexpected(CoreError::NotFound{"game", "demo"});
            }).error(),
            CoreError(CoreError::NotFound{"game", "demo"}));
}

TEST(ScopedWorker, TheWorkRunsOnAThreadOfItsOwnWithTimersAndMayUseTheCallersStack) {
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  int steps = 0;  // on the caller's stack
  auto outcome = api::run_runtime_worker<std::string>([&]() -> asio::awaitable<Outcome> {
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

TEST(ScopedWorker, AnAbnormalEndGivesTheMembersThreadFailureTextWithoutItsMessage) {
  auto blow_up = []() -> asio::awaitable<Outcome> {
    throw std::runtime_error("secret detail");
    co_return "never";
  };
  const struct {
    Outcome (*run)(const api::WorkItem<Outcome>&);
    const char* text;
  } cases[] = {
      {&api::run_install_worker<std::string>, "install worker thread failed"},
      {&api::run_runtime_worker<std::string>, "runtime worker thread failed"},
      {&api::run_launch_runtime_worker<std::string>, "runtime worker thread failed"},
      {&api::run_news_worker<std::string>, "news worker thread failed"},
      {&api::run_self_update_worker<std::string>, "self-update worker thread failed"},
      {&api::run_migration_worker<std::string>, "migration worker thread failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(blow_up).error(), CoreError(CoreError::Io{c.text})) << c.text;
}

TEST(ScopedWorker, TheCheckerMemberGivesOneFailurePerTarget) {
  using Outcomes = std::vector<api::WorkResult<int>>;
  auto failed = api::run_checker_worker<int>(3, []() -> asio::awaitable<Outcomes> {
    throw std::runtime_error("boom");
    co_return Outcomes{};
  });
  EXPECT_EQ(failed, Outcomes(3, std::unexpected(CoreError::Io{"checker worker thread failed"})));
  auto fetched = api::run_checker_worker<int>(2, []() -> asio::awaitable<Outcomes> {
    co_return Outcomes{1, std::unexpected(CoreError::Cancelled{"scheduler-poll"})};
  });
  EXPECT_EQ(fetched, (Outcomes{1, std::unexpected(CoreError::Cancelled{"scheduler-poll"})}));
}

TEST(ScopedWorker, TheRuntimeFailureTemplatesNameTheMember) {
  EXPECT_EQ(api::worker_runtime_failed(api::WorkerKind::checker, "no timer"),
            CoreError(CoreError::Io{"checker runtime failed: no timer"}));
  EXPECT_EQ(api::worker_runtime_failed(api::WorkerKind::launch_runtime, "x"),
            CoreError(CoreError::Io{"runtime worker failed: x"}));
}

TEST(ScopedWorker, TwoCallersGetTwoIndependentWorkers) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto work = [&]() -> asio::awaitable<Outcome> {
    most = std::max(most.load(), ++inside);
    // Each waits until both are in: they can only meet on two threads.
    while (inside.load() < 2) {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds{1});
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return "met";
  };
  auto a = std::async(std::launch::async, [&] { return api::run_news_worker<std::string>(work); });
  auto b = std::async(std::launch::async, [&] { return api::run_news_worker<std::string>(work); });
  EXPECT_EQ(a.get(), Outcome("met"));
  EXPECT_EQ(b.get(), Outcome("met"));
  EXPECT_EQ(most.load(), 2);
}

}  // namespace
