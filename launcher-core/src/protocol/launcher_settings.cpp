/*
 * Builds the error text for an unknown rollout word and the pretty `settings.json` text, and
 * applies LAUNCHER_JSON_COMPILE to the settings records and the `get_settings` response line.
 */
#include "protocol/launcher_settings.hpp"

#include <fmt/format.h>

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/settings_validation.hpp"

namespace launcher_core::protocol {

std::string unknown_rollout_enrollment(std::string_view word) {
  return fmt::format("unknown rollout_enrollment '{}', expected 'stable' or 'early'", word);
}

std::expected<std::string, CoreError> settings_document_text(const LauncherSettings& settings) {
  // The validator's error is handed back unchanged, and nothing is serialized when validation
  // fails.
  if (auto ok = validate_settings_document(settings); !ok) return std::unexpected(std::move(ok.error()));
  LauncherSettings stored = settings;
  // The reset happens on a copy, so the caller keeps its flag. Because the field is omitted when
  // absent, the key drops out of the text.
  stored.degraded.reset();
  return json::to_text(stored, json::Style::pretty);
}

}  // namespace launcher_core::protocol

LAUNCHER_JSON_COMPILE(launcher_core::protocol::LauncherSettings);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::GetSettingsResponse);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::GetSettingsResponse>);
