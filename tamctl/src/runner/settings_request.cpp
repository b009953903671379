/*
 * Turns set_settings's parsed record into its patch. A JSON text is parsed whole, the positional
 * value checked first and --settings-json second. Without either, the individual setting options
 * are copied and the enrollment word is validated. Every refusal is an InvalidArgument that names
 * set_settings.
 */
#include "runner/settings_request.hpp"

#include <utility>

#include "json/json.hpp"

namespace tamctl::runner {

namespace protocol = launcher_core::protocol;
using launcher_core::command_table::SetSettings;
using protocol::CoreError;
using protocol::SetSettingsRequest;

namespace {

// Wraps a message in the one error shape that both the JSON failures and the enrollment failures
// share.
CoreError settings_refusal(std::string message) {
  return CoreError::InvalidArgument{std::string(SetSettings::name), std::move(message)};
}

std::expected<SetSettingsRequest, CoreError> patch_from_json(const std::string& text) {
  auto patch = launcher_core::json::from_text<SetSettingsRequest>(text);
  // The reader's own error text follows the fixed prefix, so the user sees the parser's reason.
  if (!patch) return std::unexpected(settings_refusal("Malformed settings JSON: " + patch.error().display()));
  return std::move(*patch);
}

}  // namespace

std::expected<std::optional<protocol::RolloutEnrollment>, CoreError> parse_rollout_enrollment_arg(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // A word from the enrollment's table is returned; from_word's own failure is dropped and
  // replaced by the protocol's unknown-enrollment message.
  if (auto word = launcher_core::json::from_word<protocol::RolloutEnrollment>(*text)) return *word;
  return std::unexpected(settings_refusal(protocol::unknown_rollout_enrollment(*text)));
}

std::expected<SetSettingsRequest, CoreError> settings_patch(const cli::SetSettings& command) {
  if (command.settings_json_positional) return patch_from_json(*command.settings_json_positional);
  if (command.settings_json) return patch_from_json(*command.settings_json);
  auto enrollment = parse_rollout_enrollment_arg(command.rollout_enrollment);
  if (!enrollment) return std::unexpected(enrollment.error());
  // Fields not assigned below keep what SetSettingsRequest's default constructor gives them.
  SetSettingsRequest patch;
  patch.poll_minutes = command.poll_minutes;
  patch.download_bandwidth_limit_kbps = command.download_bandwidth_limit_kbps;
  patch.tray_on_close = command.tray_on_close;
  patch.rollout_enrollment = *enrollment;
  return patch;
}

std::expected<SetSettingsRequest, CoreError> request_of(cli::SetSettings command, const RunnerOptions&) {
  return settings_patch(command);
}

}  // namespace tamctl::runner
