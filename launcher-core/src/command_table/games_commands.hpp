#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/games_contract.hpp"

// The rows of games, launches and instances (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct Launch : CommandTraits<p::LaunchRequest, p::LaunchResponse, blocking_pool, read> {
  static constexpr std::string_view name = "launch";
  static constexpr bool operation_id_in_params = true;
  static constexpr AnswerWait answer = kUnboundedAnswer;  // may fetch a runtime; then up to 30 s for readiness
};

// Answered from small local records (the checker state, the installs
// folder), like the news reads: on the connection's task.
struct ListGames : CommandTraits<NoParams, p::ListGamesResponse, connection_task, none> {
  static constexpr std::string_view name = "list_games";
  static constexpr bool retry_safe_read = true;
};

struct StopInstance : CommandTraits<p::StopInstanceRequest, p::StopInstanceResponse, blocking_pool, read> {
  static constexpr std::string_view name = "stop_instance";
  static constexpr AnswerWait answer = kStopAnswer;  // the owner's escalation
};

struct FocusInstance : CommandTraits<p::FocusInstanceRequest, p::FocusInstanceResponse, blocking_pool, read> {
  static constexpr std::string_view name = "focus_instance"; };

struct ListInstances : CommandTraits<p::ListInstancesRequest, p::ListInstancesResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "list_instances"; };

// clang-format on

}  // namespace launcher_core::command_table
