/*
 * Turns the owner's dev-mode flag into either success or one fixed DevCommandRefused error that
 * names the command, so each dev handler can return early when refused.
 */
#include "api/dev_mode_gate.hpp"

#include <string>

namespace launcher_core::api {

using protocol::CoreError;

CoreError dev_command_refused(std::string_view command) {
  return CoreError::DevCommandRefused{std::string(command),
                                      "dev diagnostics disabled in production mode; require explicit --dev mode"};
}

std::expected<void, CoreError> dev_mode_gate(DevMode dev, std::string_view command) {
  // Only DevMode::dev passes; production, which ContextConfig uses by default, is refused.
  if (dev == DevMode::dev) return {};
  return std::unexpected(dev_command_refused(command));
}

}  // namespace launcher_core::api
