#include "api/request_validation.hpp"

#include <type_traits>

#include "api/request_decoding.hpp"
#include "command_table/command_visit.hpp"
#include "protocol/settings_validation.hpp"

namespace launcher_core::api {

namespace {

using Validation = std::expected<DecodedRequest, protocol::CoreError>;

template <class C>
Validation validate_as(const json::Value& params) {
  const bool keyed = params.if_object() != nullptr;
  if constexpr (!TakesParams<C>) {
    return DecodedRequest::of<C>(NoParams{}, keyed);
  } else {
    auto request = decode_params<C>(params);
    if (!request) return std::unexpected(std::move(request.error()));
    // A patch out of bounds is refused here too, before it is admitted,
    // with the same error the handler would give.
    if constexpr (std::is_same_v<typename C::Request, protocol::SetSettingsRequest>) {
      if (auto bounded = protocol::validate_settings_patch(*request); !bounded)
        return std::unexpected(std::move(bounded.error()));
    }
    return DecodedRequest::of<C>(std::move(*request), keyed);
  }
}

}  // namespace

Validation validate_request_params(const command_table::CommandRow& row, const json::Value& params) {
  return command_table::visit_command(row, [&]<class C>(C) { return validate_as<C>(params); });
}

}  // namespace launcher_core::api
