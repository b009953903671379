#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/migration_contract.hpp"

// The rows of the migration of existing installs (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct MigrateExisting : CommandTraits<p::MigrateExistingRequest, p::MigrateExistingResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "migrate_existing";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // copies, fetches artifacts and installs
};

// clang-format on

}  // namespace launcher_core::command_table
