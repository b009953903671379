#pragma once
#include <asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "runner/arm_context.hpp"

// One arm per subcommand, chosen by the record's type. Each takes its
// record, checks its dev-only options, builds its params and calls the
// owner once (list_games and snapshot: at most twice).
namespace tamctl::runner {

// The reads without params, and the operator tools that never come here
// (client_runner.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::ListGames command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::GetSettings command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::Snapshot command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevKmsSign command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevKeygen command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevEmbedSeed command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevSignRelease command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevPublishProduction command, ArmContext context);

// Update checks, installs, verification, migration, self-update and
// cancellation (update_arms.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::CheckUpdates command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::InstallUpdate command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::VerifyFiles command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::MigrateExisting command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::SelfUpdateCheck command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::ApplySelfUpdate command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::CancelOperation command, ArmContext context);

// Games, instances and news (game_news_arms.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::Launch command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::StopInstance command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::FocusInstance command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::ListInstances command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::FetchNews command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::GetNews command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::GetImportant command, ArmContext context);

// The settings patch (settings_arm.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::SetSettings command, ArmContext context);

// The dev diagnostics sent to the owner (dev_arms.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevValidateCatalog command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevVerifyManifest command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevResolveRuntime command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevWatch command, ArmContext context);

// The endless event stream (watch_stream.cpp): answers JSON null only once
// its output is closed, which the console never reports.
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::Subscribe command, ArmContext context);

}  // namespace tamctl::runner
