#pragma once
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"
#include "publish/environment_lookup.hpp"

// Whether this process may publish with credentials at all: only an
// operator who confirmed it in a shell where no CI system is visible, or
// the project's own release workflow on its main branch. Every refusal is
// recorded as a policy decision.
namespace launcher_core::publish {

// The variable and the value an operator sets to confirm.
inline constexpr std::string_view kOperatorPublishVariable = "TAMSEL_OPERATOR_PUBLISH";
inline constexpr std::string_view kOperatorPublishConfirmation = "dagxvkjm-pnlaqzetk";

// Nothing, or `NeedsUser` {"publish", reason}. `env` is the environment to
// judge (the process's in production, a table in tests).
[[nodiscard]] std::expected<void, protocol::CoreError> operator_publish_gate(const EnvironmentLookup& env);

// The hosted CI's workflow identity; the failure names the first variable
// that is not the release workflow's.
[[nodiscard]] std::expected<void, std::string> check_release_workflow_identity(const EnvironmentLookup& env);

// The variable equals one of `accepted` exactly.
[[nodiscard]] std::expected<void, std::string> require_env_one_of(const EnvironmentLookup& env, std::string_view name,
                                                                  std::initializer_list<std::string_view> accepted);

}  // namespace launcher_core::publish
