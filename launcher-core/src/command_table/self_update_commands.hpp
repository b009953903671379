/*
 * Rows of the four self-update commands. The check and the apply run on the blocking pool with no
 * wait limit and take null or {} params as all-absent. The health ping and the activation status
 * run on the connection task with the standard 30 s wait.
 */
#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/self_update_contract.hpp"

// The rows of the self-update (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct SelfUpdateCheck : CommandTraits<p::SelfUpdateCheckRequest, p::SelfUpdateCheckResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "self_update_check";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // release documents
};

struct ApplySelfUpdate : CommandTraits<p::ApplySelfUpdateRequest, p::ApplySelfUpdateResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "apply_self_update";
  static constexpr bool operation_id_in_params = true;
  static constexpr AnswerWait answer = kUnboundedAnswer;  // payload download and hand-off
};

struct SelfUpdateHealthPing : CommandTraits<p::HealthPing, p::HealthPingAccepted, connection_task, read> {
  static constexpr std::string_view name = "self_update_health_ping";
  static constexpr bool operation_id_in_params = true; };

// `none` with NoParams: the status has no params record, so any params sent are never read.
struct SelfUpdateActivationStatus : CommandTraits<NoParams, p::ActivationProof, connection_task, none> {
  static constexpr std::string_view name = "self_update_activation_status"; };

// clang-format on

}  // namespace launcher_core::command_table
