#pragma once
#include <expected>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "command_table/settings_commands.hpp"
#include "protocol/core_error.hpp"

// The settings patch of `set_settings`, from one of its three sources: a
// JSON text given as the positional value, a JSON text given with
// `--settings-json`, or the setting options. The command line refuses
// more than one source, so exactly one (or none) is present here.
namespace tamctl::runner {

struct RunnerOptions;

// The patch. A JSON text is read as a whole `SetSettingsRequest` (only
// whitespace may follow; every key optional, none unknown); its failure is
// InvalidArgument "Malformed settings JSON: {reader text}". The options
// are copied as they are, with `per_game` null and the enrollment word
// checked. Without any source every key is null. Values are the owner's to
// check.
[[nodiscard]] std::expected<launcher_core::protocol::SetSettingsRequest, launcher_core::protocol::CoreError>
settings_patch(const cli::SetSettings& command);

// The request `set_settings` sends: the patch.
[[nodiscard]] std::expected<launcher_core::protocol::SetSettingsRequest, launcher_core::protocol::CoreError> request_of(
    cli::SetSettings command, const RunnerOptions& options);

// "stable" or "early", byte for byte (the enrollment's own word table);
// InvalidArgument "unknown rollout_enrollment '{}', expected 'stable' or
// 'early'" for any other text. None without a text.
[[nodiscard]] std::expected<std::optional<launcher_core::protocol::RolloutEnrollment>,
                            launcher_core::protocol::CoreError>
parse_rollout_enrollment_arg(const std::optional<std::string>& text);

}  // namespace tamctl::runner
