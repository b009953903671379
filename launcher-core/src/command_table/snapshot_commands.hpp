#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/snapshot_contract.hpp"

// The rows of the snapshot and the event subscription (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct Snapshot : CommandTraits<NoParams, p::SnapshotResponse, blocking_pool, none> {
  static constexpr std::string_view name = "snapshot";
  static constexpr bool retry_safe_read = true;
};

// Answered by the owner connection itself (a subscription), never dispatched.
struct Subscribe : CommandTraits<p::SubscribeRequest, NoReply, connection_task, absent> {
  static constexpr std::string_view name = "subscribe";
  static constexpr std::string_view refusal_prefix = "invalid subscribe params: "; };

// clang-format on

}  // namespace launcher_core::command_table
