#pragma once
#include <expected>

#include "cli/commands.hpp"
#include "command_table/news_commands.hpp"
#include "protocol/core_error.hpp"

// The requests of get_news and get_important, built from their parsed
// records; each sent by the plain arm.
namespace tamctl::runner {

struct RunnerOptions;

[[nodiscard]] std::expected<launcher_core::protocol::GetNewsRequest, launcher_core::protocol::CoreError> request_of(
    cli::GetNews command, const RunnerOptions& options);
[[nodiscard]] std::expected<launcher_core::protocol::GetImportantRequest, launcher_core::protocol::CoreError>
request_of(cli::GetImportant command, const RunnerOptions& options);

}  // namespace tamctl::runner
