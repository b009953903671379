// The frame every handler runs in: the dev-mode gate, and the words in
// which each handler's scoped worker reports a run that gave no outcome.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "api/handler_worker_texts.hpp"
#include "api/handlers.hpp"
#include "async/scoped_worker.hpp"
#include "migrate/migration_install.hpp"
#include "runtime/reconcile_worker.hpp"

namespace {

namespace api = launcher_core::api;
namespace async = launcher_core::async;
namespace migrate = launcher_core::migrate;
namespace protocol = launcher_core::protocol;
namespace runtime = launcher_core::runtime;
using launcher_core::protocol::CoreError;
using Outcome = std::expected<std::string, CoreError>;

// The gate refuses every command in production, including an empty name, and the refusal carries
// the command text as given; dev mode lets any name through.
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

// Each handler's worker reports a run that gave no outcome in its own words,
// without the failure's own message.
TEST(WorkerTexts, AnAbnormalEndGivesTheMembersThreadFailureText) {
  // The throw always ends the run; co_return is never reached but makes the lambda a coroutine
  // returning Outcome.
  auto blow_up = []() -> asio::awaitable<Outcome> {
    throw std::runtime_error("secret detail");
    co_return "never";
  };
  const struct {
    async::WorkerTexts texts;
    const char* text;
  } cases[] = {
      {api::kInstallWorker, "install worker thread failed"},
      {runtime::kRuntimeWorker, "runtime worker thread failed"},
      {api::kNewsWorker, "news worker thread failed"},
      {migrate::kMigrationWorker, "migration worker thread failed"},
      {api::kCheckerWorker, "checker worker thread failed"},
  };
  for (const auto& c : cases) {
    // The thrown message ("secret detail") must not appear: the error holds only the worker's own
    // thread-failure text as an Io error.
    EXPECT_EQ(async::run_scoped<Outcome>(c.texts, blow_up, protocol::io_failure).error(),
              CoreError(CoreError::Io{c.text}))
        << c.text;
  }
}

TEST(WorkerTexts, TheRuntimeFailureTextsNameTheMember) {
  // The label comes from the worker's texts, not a fixed pattern: the checker says "checker
  // runtime failed", the runtime worker "runtime worker failed".
  EXPECT_EQ(async::runtime_failure_text(api::kCheckerWorker, "no timer"), "checker runtime failed: no timer");
  EXPECT_EQ(async::runtime_failure_text(runtime::kRuntimeWorker, "x"), "runtime worker failed: x");
}

}  // namespace
