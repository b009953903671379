#pragma once
#include <asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "runner/arm_context.hpp"

// The arms of the client commands with client work of their own: dev
// fixtures, the --expect shorthand, a rewritten answer, the endless event
// stream. Every other client command goes through the plain arm
// (plain_arm.hpp).
namespace tamctl::runner {

// Installs, migration and self-update with their manifest fixtures
// (update_arms.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::InstallUpdate command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::MigrateExisting command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::SelfUpdateCheck command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::ApplySelfUpdate command, ArmContext context);

// The news fetch with its feed fixture (news_arm.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::FetchNews command, ArmContext context);

// The manifest check and the watch (dev_arms.cpp).
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevVerifyManifest command, ArmContext context);
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::DevWatch command, ArmContext context);

// The endless event stream (watch_stream.cpp): answers JSON null only once
// its output is closed, which the console never reports.
[[nodiscard]] asio::awaitable<Answer> run_arm(cli::Subscribe command, ArmContext context);

}  // namespace tamctl::runner
