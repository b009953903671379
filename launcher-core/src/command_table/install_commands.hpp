#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/install_contract.hpp"

// The rows of installs, verification and cancellation (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct VerifyFiles : CommandTraits<p::VerifyFilesRequest, p::VerifyFilesResponse, blocking_pool, read> {
  static constexpr std::string_view name = "verify_files";
  static constexpr bool long_running = true;
  static constexpr AnswerWait answer = kUnboundedAnswer;  // hashes a whole install
};

struct InstallUpdate : CommandTraits<p::InstallUpdateRequest, p::InstallUpdateResponse, blocking_pool, read> {
  static constexpr std::string_view name = "install_update";
  static constexpr bool operation_id_in_params = true;
  static constexpr bool long_running = true;
  static constexpr AnswerWait answer = kUnboundedAnswer;  // downloads and places a generation
};

struct CancelOperation : CommandTraits<p::CancelOperationRequest, p::CancelOperationResponse, connection_task, read> {
  static constexpr std::string_view name = "cancel_operation"; };

// clang-format on

}  // namespace launcher_core::command_table
