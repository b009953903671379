#pragma once
#include <asio/awaitable.hpp>
#include <concepts>
#include <optional>
#include <string>
#include <utility>

#include "command_table/command_row.hpp"
#include "runner/arm_context.hpp"
#include "runner/owner_call.hpp"
#include "runner/request_from_record.hpp"

// The one arm of every plain client command: its parsed record names its
// row of the command table (`Row`), and its request is built
// from the record (request_from_record.hpp, or the command's own
// `request_of`); this sends it as the row says. Commands with client work of
// their own (fixtures, the --expect shorthand, the watch stream, the
// subscription) have arms of their own (arms.hpp). The client refuses no dev
// diagnostic outside dev mode: that is the owner's decision, and its refusal
// comes back like any other error.
namespace tamctl::runner {

template <class Command>
concept TakesNoParams = std::same_as<typename Command::Row::Request, launcher_core::command_table::NoParams>;

template <class Command>
concept BuildsOwnRequest = requires(Command command, const RunnerOptions& options) {
  request_of(std::move(command), options);
};

template <class Command>
concept PlainCommand =
    TakesNoParams<Command> || BuildsOwnRequest<Command> || FieldsOf<typename Command::Row::Request, Command>;

template <class Command>
[[nodiscard]] auto request_for(Command command, const RunnerOptions& options) {
  using Request = typename Command::Row::Request;
  if constexpr (BuildsOwnRequest<Command>) {
    return request_of(std::move(command), options);
  } else {
    return std::expected<Request, launcher_core::protocol::CoreError>(request_from_record<Request>(std::move(command)));
  }
}

// A retry-safe read without params is sent again after one refresh of the
// discovery record; every other command once. The request's operation id
// goes into the envelope too for the commands whose params carry it.
template <PlainCommand Command>
[[nodiscard]] asio::awaitable<Answer> run_plain(Command command, ArmContext context) {
  using Row = typename Command::Row;
  if constexpr (TakesNoParams<Command>) {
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
    auto request = request_for(std::move(command), context.options);
    if (!request) co_return std::unexpected(std::move(request.error()));
    auto calling = call_owner<Row>(context.session, std::move(*request), std::move(operation_id));
    co_return co_await std::move(calling);
  }
}

}  // namespace tamctl::runner
