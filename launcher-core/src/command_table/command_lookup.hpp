#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/core_error.hpp"

// Finding a command of the table by the name a request carries. The owner
// looks a request's command up once and hands the row down to validation,
// the operation id steps and dispatch; the client reads its columns for a
// command it knows only by name.
//
//   auto row = find_command(request.command);
//   if (!row) ... unknown_command(request.command)
//   visit_command(*row, [&]<class C>(C) { ... C::name, typename C::Request ... });  // command_visit.hpp
namespace launcher_core::command_table {

// One row of `KnownCommands` as values.
struct CommandRow {
  std::size_t index;      // its place in `KnownCommands`
  std::string_view name;  // the table's spelling (equal to the name looked up)
  Runs runs;
  Availability availability;
  bool retry_safe_read;
  AnswerWait answer;
  bool long_running;
  bool operation_id_in_params;
};

// The command named exactly `name`: whole name, byte for byte, case
// included; a name with a different case or a trailing blank is unknown.
// `subscribe` is found too: whether it may be dispatched is the caller's
// business.
[[nodiscard]] std::optional<CommandRow> find_command(std::string_view name);

// `InvalidArgument` {name as received, "Unknown command: <name>"}.
[[nodiscard]] protocol::CoreError unknown_command(std::string_view name);

}  // namespace launcher_core::command_table
