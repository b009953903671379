#pragma once
// Commands named as a request line names them. The owner and the client
// look a command's name up once and pass its row on; tests and fuzz targets
// that hold names go through these.
//
//   row_named("launch")                       the row, none for an unknown name
//   validate_by_name("launch", params)        the owner's check before admission
//   answer_limit_for("verify_files")          how long a client waits
//   is_long_running_command("install_update")
#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "api/request_validation.hpp"
#include "command_table/command_lookup.hpp"

namespace tamctl_test {

namespace lc = launcher_core;

[[nodiscard]] inline std::optional<lc::command_table::CommandRow> row_named(std::string_view name) {
  return lc::command_table::find_command(name);
}

// An unknown name is refused as the owner refuses it; a known one passes
// when its params decode (and, for `set_settings`, stay in bounds).
[[nodiscard]] inline std::expected<void, lc::protocol::CoreError> validate_by_name(std::string_view command,
                                                                                   const lc::json::Value& params) {
  const auto row = row_named(command);
  if (!row) return std::unexpected(lc::command_table::unknown_command(command));
  auto decoded = lc::api::validate_request_params(*row, params);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return {};
}

// The row's `answer`; the standard 30 s for a name the table does not know.
[[nodiscard]] inline std::optional<std::chrono::nanoseconds> answer_limit_for(std::string_view command) {
  const auto row = row_named(command);
  if (!row) return lc::command_table::kStandardAnswer;
  return row->answer;
}

// The row's `long_running`; false for a name the table does not know.
[[nodiscard]] inline bool is_long_running_command(std::string_view command) {
  const auto row = row_named(command);
  return row && row->long_running;
}

}  // namespace tamctl_test
