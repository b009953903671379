#include <string>

#include "api/handlers.hpp"

// Stand-ins for the handlers not built yet. Each has its handler's exact
// signature and answers `NotImplemented`, so the owner runs end to end
// while the handlers arrive one by one: building a handler removes its
// stand-in here and defines the real one in a file of its own.
namespace launcher_core::api {

namespace {

template <class Command>
CoreError not_built_yet() {
  return CoreError::NotImplemented{std::string(Command::name), "command handlers",
                                   "the owner has no handler for this command yet"};
}

}  // namespace

// clang-format off
HandlerResult<protocol::SelfUpdateCheckResponse> handle_self_update_check(CommandContext&, protocol::SelfUpdateCheckRequest) {
  return std::unexpected(not_built_yet<SelfUpdateCheck>()); }
HandlerResult<protocol::ApplySelfUpdateResponse> handle_apply_self_update(CommandContext&, protocol::ApplySelfUpdateRequest) {
  return std::unexpected(not_built_yet<ApplySelfUpdate>()); }
// clang-format on

}  // namespace launcher_core::api
