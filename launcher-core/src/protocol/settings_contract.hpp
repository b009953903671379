#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/per_game_settings.hpp"

// The params and payload of `set_settings`. (`get_settings` answers
// `GetSettingsResponse`, beside `LauncherSettings`.)
namespace launcher_core::protocol {

// A partial patch: an absent value leaves that setting unchanged; a present
// `per_game` replaces the whole map (an empty one clears it).
struct SetSettingsRequest {
  std::optional<std::uint32_t> poll_minutes;
  std::optional<std::uint32_t> download_bandwidth_limit_kbps;
  std::optional<bool> tray_on_close;
  std::optional<RolloutEnrollment> rollout_enrollment;
  std::optional<PerGameMap> per_game;
  friend bool operator==(const SetSettingsRequest&, const SetSettingsRequest&) = default;
};

// Every key may be left off, also at the end of the array form; there is
// no `schema_version` and no `degraded`, so both are refused as unknown.
// clang-format off
constexpr auto json_record(json::Tag<SetSettingsRequest>) {
  namespace j = json;
  using R = SetSettingsRequest;
  return j::record<R>("SetSettingsRequest",
      j::field("poll_minutes", &R::poll_minutes).defaulted(),
      j::field("download_bandwidth_limit_kbps", &R::download_bandwidth_limit_kbps).defaulted(),
      j::field("tray_on_close", &R::tray_on_close).defaulted(),
      j::field("rollout_enrollment", &R::rollout_enrollment).defaulted(),
      j::field("per_game", &R::per_game).defaulted())
      .refuse_unknown();
}
// clang-format on

// The keys that `patch` carried with a value, in the fixed order
// `poll_minutes`, `download_bandwidth_limit_kbps`, `tray_on_close`,
// `rollout_enrollment`, `per_game`; listed whether or not they change
// anything.
[[nodiscard]] std::vector<std::string> updated_keys_of(const SetSettingsRequest& patch);

// The settings in effect after the update, written as the seven keys of
// `GetSettingsResponse` followed by `updated_keys` in one object.
struct SetSettingsResponse {
  GetSettingsResponse settings;
  std::vector<std::string> updated_keys;
  friend bool operator==(const SetSettingsResponse&, const SetSettingsResponse&) = default;
};

}  // namespace launcher_core::protocol

// A record that merges the settings' keys into its own object (defined in
// settings_contract.cpp). Undeclared keys are held back like the others
// and then ignored. Object form only.
template <>
struct launcher_core::json::Codec<launcher_core::protocol::SetSettingsResponse> {
  static Expecting expecting() { return Expecting::record_named("SetSettingsResponse"); }
  static Status read(TextSource& src, protocol::SetSettingsResponse& out, const ReadOptions& = {});
  static Status read(TreeSource& src, protocol::SetSettingsResponse& out, const ReadOptions& = {});
  static void write(TextWriter& w, const protocol::SetSettingsResponse& v);
  static void write(ValueBuilder& w, const protocol::SetSettingsResponse& v);
};
