#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/settings_contract.hpp"

// The rows of the launcher settings (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct GetSettings : CommandTraits<NoParams, p::GetSettingsResponse, blocking_pool, none> {
  static constexpr std::string_view name = "get_settings"; };

struct SetSettings : CommandTraits<p::SetSettingsRequest, p::SetSettingsResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "set_settings"; };

// clang-format on

}  // namespace launcher_core::command_table
