#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/update_check_contract.hpp"

// The rows of update checks (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct CheckUpdates : CommandTraits<p::CheckUpdatesRequest, p::CheckUpdatesResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "check_updates";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // catalog and manifests; a forced check too
};

// clang-format on

}  // namespace launcher_core::command_table
