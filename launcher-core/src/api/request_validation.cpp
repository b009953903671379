#include "api/request_validation.hpp"

#include <fmt/format.h>

#include <string>
#include <type_traits>

#include "api/command_lookup.hpp"
#include "api/request_decoding.hpp"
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
  const auto found = find_command(command);
  if (!found)
    return std::unexpected(
        protocol::CoreError::InvalidArgument{std::string(command), fmt::format("Unknown command: {}", command)});
  return visit_command(*found, [&]<class C>(C) { return validate_as<C>(params); });
}

}  // namespace launcher_core::api
