#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"
#include "protocol/per_game_settings.hpp"

// The value checks of the settings, shared by the settings store (load,
// save, backup choice), the imports, the `per_game` readers and the
// `set_settings` handler. Every failure is `InvalidArgument` for the
// command "set_settings", whichever of them raised it.
namespace launcher_core::protocol {

struct LauncherSettings;
struct SetSettingsRequest;

using SettingsCheck = std::expected<void, CoreError>;

inline constexpr std::uint32_t kPollMinutesMin = 1;
inline constexpr std::uint32_t kPollMinutesMax = 1440;
inline constexpr std::uint32_t kBandwidthLimitMaxKbps = 1'000'000;
inline constexpr double kScaleMin = 0.5;
inline constexpr double kScaleMax = 3.0;

// Any text names a `per_game` entry: a stored document or a patch with an
// id of another shape is read and kept as it is. Where an id is about to
// reach a path or a file name (the launch of that game), this check comes
// first: only a safe identifier passes (1 to 64 bytes of lowercase ASCII
// letters, digits, '_' and '-', the first a letter or digit); the refusal
// names the id quoted and escaped.
[[nodiscard]] SettingsCheck check_game_id(std::string_view game_id);

// A game id as messages name it: as it is when every character prints as
// itself, else in its quoted debug form ("a\nb"), so an id holding line
// breaks or control characters cannot forge lines in a log or on a terminal.
[[nodiscard]] std::string shown_game_id(std::string_view game_id);

// Channels not empty, each exactly "live" or "beta" and none twice; `scale`
// within 0.5..3 (a value that compares false with both bounds, NaN, fails
// too); `mode` and `hw_accel` not empty when given. The id only names the
// entry in the messages (shown_game_id).
[[nodiscard]] SettingsCheck validate_per_game_settings(std::string_view game_id, const PerGameSettings& settings);

[[nodiscard]] SettingsCheck check_poll_minutes(std::uint32_t minutes);
[[nodiscard]] SettingsCheck check_bandwidth_limit(std::uint32_t kbps);

// `schema_version` 1, the two bounds, then every `per_game` entry in map
// order; the first failure wins.
[[nodiscard]] SettingsCheck validate_settings_document(const LauncherSettings& settings);

// The bounds of the values a patch carries; absent values are not looked at.
[[nodiscard]] SettingsCheck validate_settings_patch(const SetSettingsRequest& patch);

}  // namespace launcher_core::protocol
