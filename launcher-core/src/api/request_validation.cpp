#include "api/request_validation.hpp"

#include <fmt/format.h>

#include <string>
#include <type_traits>

#include "api/request_decoding.hpp"
#include "command_table/command_visit.hpp"
#include "protocol/settings_validation.hpp"

namespace launcher_core::api {

namespace {

using Validation = std::expected<void, protocol::CoreError>;

template <class C>
Validation validate_as(const json::Value& params) {
  if constexpr (!TakesParams<C>) {
    return {};
  } else {
    auto request = decode_params<C>(params);
    if (!request) return std::unexpected(std::move(request.error()));
    // A patch out of bounds is refused here too, before it is admitted,
    // with the same error the handler would give.
    if constexpr (std::is_same_v<typename C::Request, protocol::SetSettingsRequest>)
      return protocol::validate_settings_patch(*request);
    return {};
  }
}

}  // namespace

Validation validate_request_params(std::string_view command, const json::Value& params) {
  const auto row = command_table::find_command(command);
  if (!row) return std::unexpected(command_table::unknown_command(command));
  return validate_request_params(*row, params);
}

Validation validate_request_params(const command_table::CommandRow& row, const json::Value& params) {
  return command_table::visit_command(row, [&]<class C>(C) { return validate_as<C>(params); });
}

}  // namespace launcher_core::api
