#pragma once
#include <asio/awaitable.hpp>
#include <concepts>
#include <optional>
#include <string>
#include <utility>

#include "command_table/command_row.hpp"
#include "runner/arm_context.hpp"
#include "runner/owner_call.hpp"

// The one arm of every plain client command: its parsed record names its
// row of the command table (`Row`) and builds its request (`request_of`,
// in the request file of its contract's family); this sends it as the row
// says. Commands with client work of their own (fixtures, files, the watch
// stream, the subscription) have arms of their own (arms.hpp).
namespace tamctl::runner {

template <class Command>
concept PlainCommand = std::same_as<typename Command::Row::Request, launcher_core::command_table::NoParams> ||
    requires(Command command, const RunnerOptions& options) {
  request_of(std::move(command), options);
};

// A retry-safe read without params is sent again after one refresh of the
// discovery record; every other command once. The request's operation id
// goes into the envelope too for the commands whose params carry it.
template <PlainCommand Command>
[[nodiscard]] asio::awaitable<Answer> run_plain(Command command, ArmContext context) {
  using Row = typename Command::Row;
  if constexpr (std::same_as<typename Row::Request, launcher_core::command_table::NoParams>) {
    if constexpr (Row::retry_safe_read) {
      auto reading = invoke_read<Row>(context.session);
      co_return co_await std::move(reading);
    } else {
      auto calling = call_owner<Row>(context.session);
      co_return co_await std::move(calling);
    }
  } else {
    std::optional<std::string> operation_id;
    if constexpr (Row::operation_id_in_params) operation_id = command.operation_id;
    auto request = request_of(std::move(command), context.options);
    if (!request) co_return std::unexpected(std::move(request.error()));
    auto calling = call_owner<Row>(context.session, std::move(*request), std::move(operation_id));
    co_return co_await std::move(calling);
  }
}

}  // namespace tamctl::runner
