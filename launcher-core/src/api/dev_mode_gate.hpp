#pragma once
#include <expected>
#include <string_view>

#include "api/command_context.hpp"
#include "protocol/core_error.hpp"

// The owner's refusal of dev diagnostics outside dev mode.
namespace launcher_core::api {

// `DevCommandRefused` {command, "dev diagnostics disabled in production
// mode; require explicit --dev mode"}: the refusal of a dev command
// outside dev mode, by the owner's gate and by the handlers alike.
[[nodiscard]] protocol::CoreError dev_command_refused(std::string_view command);

// The gate of every `dev.*` handler: success in dev mode, else
// dev_command_refused(command).
[[nodiscard]] std::expected<void, protocol::CoreError> dev_mode_gate(DevMode dev, std::string_view command);

}  // namespace launcher_core::api
