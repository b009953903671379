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
HandlerResult<protocol::ActivationProof> handle_self_update_activation_status(CommandContext&) {
  return std::unexpected(not_built_yet<SelfUpdateActivationStatus>()); }
// clang-format on

// No self-update waits for a ping until `apply_self_update` is built, so
// every ping is one nobody expects.
PingVerdict handle_self_update_health_ping(CommandContext&, protocol::HealthPing) { return PingVerdict::rejected; }

}  // namespace launcher_core::api
