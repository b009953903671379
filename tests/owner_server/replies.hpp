#pragma once
// The response lines tests expect, written by the one envelope writer the
// owner uses, so a case states the envelope and the error rather than the
// bytes. Cases that pin the bytes themselves spell them out.
#include <optional>
#include <string>
#include <string_view>

#include "api/handler_table.hpp"
#include "api/handlers.hpp"
#include "json/json.hpp"
#include "protocol/core_error.hpp"
#include "protocol/envelopes.hpp"

namespace owner_test {

using launcher_core::protocol::CoreError;

inline std::optional<std::string> op(std::string_view id) { return std::string(id); }
inline constexpr std::nullopt_t no_op = std::nullopt;

inline std::string failure_line(std::optional<std::string> operation_id, CoreError error) {
  std::string line;
  launcher_core::protocol::serialize_empty_response_envelope_json(
      launcher_core::protocol::failure_response(std::move(operation_id), std::move(error)), line);
  return line;
}

// A success whose data is the given JSON text.
inline std::string success_line(std::optional<std::string> operation_id, std::string_view data) {
  auto value = launcher_core::json::from_text<launcher_core::json::Value>(data);
  std::string line;
  launcher_core::protocol::serialize_response_envelope_json(
      launcher_core::protocol::success_response(std::move(operation_id), value ? *value : launcher_core::json::Value()),
      line);
  return line;
}

// What a stand-in handler answers for `command`.
inline CoreError not_built(std::string_view command) {
  return CoreError::NotImplemented{std::string(command), "command handlers",
                                   "the owner has no handler for this command yet"};
}

// Makes the command's handler answer as an unbuilt one does, for tests
// about what reaches a handler rather than what a handler answers.
template <class C>
void answer_not_built(launcher_core::api::CommandHandlers& handlers) {
  handlers.replace<C>([](auto&...) -> launcher_core::api::HandlerResult<typename C::Response> {
    return std::unexpected(not_built(C::name));
  });
}

// What list_games answers on a data root without installs, checker state
// or beta marker, outside dev mode.
inline constexpr std::string_view kBuiltInGames =
    R"({"games":[{"id":"tamsel","name":"tamsel","channels":["live"]},{"id":"quon","name":"quon","channels":["live"]}]})";

inline CoreError unknown_command(std::string_view command) {
  return CoreError::InvalidArgument{std::string(command), "Unknown command: " + std::string(command)};
}

}  // namespace owner_test
