/*
 * Checks settings values and turns each violation into an InvalidArgument for `set_settings` whose
 * message names the key path and the value found. The single checks (game id, one per_game entry,
 * poll minutes, bandwidth limit) are combined in two ways: `validate_settings_document` checks a
 * whole stored document, and `validate_settings_patch` checks only the values a patch carries.
 * Every combination stops at the first failure.
 */
#include "protocol/settings_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "json/number.hpp"
#include "json/writer.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/settings_contract.hpp"
#include "text/debug_quote.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::protocol {

namespace {

constexpr std::string_view kSettingsCommand = "set_settings";
// The unknown-channel message spells out this same list, so the two must change together.
constexpr std::string_view kKnownChannels[] = {"live", "beta"};

// Every refusal in this file goes through here, so each one names `set_settings` as its command,
// even when a stored document is being checked.
std::unexpected<CoreError> refuse(std::string message) {
  return std::unexpected<CoreError>(CoreError::InvalidArgument{std::string(kSettingsCommand), std::move(message)});
}

// A number as the messages show it: the shortest digits that read back as
// the same value, always in plain decimal notation (3.0 is "3", 1e-7 is
// "0.0000001", 1e16 is "10000000000000000"), never with an exponent.
std::string shortest_decimal(double v) {
  // NaN and the infinities are formatted by fmt instead of being handed to plain_decimal.
  if (!std::isfinite(v)) return fmt::format("{}", v);
  return json::plain_decimal(v);
}

}  // namespace

SettingsCheck check_game_id(std::string_view game_id) {
  if (text::is_safe_id(game_id)) return {};
  // The id is quoted and escaped: it may hold anything, and the message
  // goes to logs and to the other side of the connection.
  std::string quoted;
  json::append_escaped(quoted, game_id);
  return refuse(fmt::format("per_game: game id {} is not a safe id", quoted));
}

// A plain id stays bare in the dotted key path; one that needed escaping keeps its quotes, so the
// path still reads unambiguously.
std::string shown_game_id(std::string_view game_id) {
  std::string quoted;
  text::append_debug_quoted(quoted, game_id);
  // Only the two quotation marks added: nothing needed escaping.
  if (quoted.size() == game_id.size() + 2) return std::string(game_id);
  return quoted;
}

SettingsCheck validate_per_game_settings(std::string_view id, const PerGameSettings& settings) {
  const std::string game_id = shown_game_id(id);
  if (settings.channels.empty())
    return refuse(fmt::format("per_game.{}.channels must list at least one channel id", game_id));
  // Each channel must be known before it is compared with the channels before it. For example,
  // ["live","beta","live"] passes the first two and fails on the third with "duplicate channel
  // 'live'".
  for (auto it = settings.channels.begin(); it != settings.channels.end(); ++it) {
    if (std::find(std::begin(kKnownChannels), std::end(kKnownChannels), *it) == std::end(kKnownChannels))
      return refuse(fmt::format("per_game.{}.channels: unknown channel '{}' (expected one of [\"live\", \"beta\"])",
                                game_id, *it));
    if (std::find(settings.channels.begin(), it, *it) != it)
      return refuse(fmt::format("per_game.{}.channels: duplicate channel '{}'", game_id, *it));
  }
  // Written so that NaN fails: it compares false with both bounds.
  if (settings.scale && !(kScaleMin <= *settings.scale && *settings.scale <= kScaleMax))
    return refuse(fmt::format("per_game.{}.scale must be between {} and {}, got {}", game_id,
                              shortest_decimal(kScaleMin), shortest_decimal(kScaleMax),
                              shortest_decimal(*settings.scale)));
  // Any non-empty text is accepted for mode and hw_accel; only the empty string is refused.
  if (settings.mode && settings.mode->empty())
    return refuse(fmt::format("per_game.{}.mode must be a non-empty string", game_id));
  if (settings.hw_accel && settings.hw_accel->empty())
    return refuse(fmt::format("per_game.{}.hw_accel must be a non-empty string", game_id));
  return {};
}

SettingsCheck check_poll_minutes(std::uint32_t minutes) {
  // Both bounds are inclusive.
  if (minutes >= kPollMinutesMin && minutes <= kPollMinutesMax) return {};
  return refuse(
      fmt::format("poll_minutes must be between {} and {}, got {}", kPollMinutesMin, kPollMinutesMax, minutes));
}

SettingsCheck check_bandwidth_limit(std::uint32_t kbps) {
  // The value is unsigned, so 0 (unlimited) is the lower bound without a test.
  if (kbps <= kBandwidthLimitMaxKbps) return {};
  return refuse(fmt::format("download_bandwidth_limit_kbps must be between 0 (unlimited) and {}, got {}",
                            kBandwidthLimitMaxKbps, kbps));
}

namespace {
// PerGameMap is sorted, so when ids "b" and "a" are both invalid, the message for "a" is the one
// reported.
SettingsCheck validate_entries(const PerGameMap& per_game) {
  for (const auto& [game_id, settings] : per_game)
    if (auto ok = validate_per_game_settings(game_id, settings); !ok) return ok;
  return {};
}
}  // namespace

SettingsCheck validate_settings_document(const LauncherSettings& settings) {
  // The version is checked first, so a document of another schema is refused before any of its
  // values are looked at.
  if (settings.schema_version != kSettingsSchemaVersion)
    return refuse(fmt::format("schema_version must be {}, got {}", kSettingsSchemaVersion, settings.schema_version));
  if (auto ok = check_poll_minutes(settings.poll_minutes); !ok) return ok;
  if (auto ok = check_bandwidth_limit(settings.download_bandwidth_limit_kbps); !ok) return ok;
  return validate_entries(settings.per_game);
}

// Absent values are skipped. tray_on_close and rollout_enrollment are never checked here.
SettingsCheck validate_settings_patch(const SetSettingsRequest& patch) {
  if (patch.poll_minutes)
    if (auto ok = check_poll_minutes(*patch.poll_minutes); !ok) return ok;
  if (patch.download_bandwidth_limit_kbps)
    if (auto ok = check_bandwidth_limit(*patch.download_bandwidth_limit_kbps); !ok) return ok;
  // An empty map passes, which is how a patch clears per_game.
  if (patch.per_game) return validate_entries(*patch.per_game);
  return {};
}

}  // namespace launcher_core::protocol
