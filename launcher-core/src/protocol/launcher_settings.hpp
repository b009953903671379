#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "protocol/core_error.hpp"
#include "protocol/per_game_settings.hpp"

// The launcher settings: one record for the stored `settings.json` and for
// every settings payload of the IPC (`get_settings`, `set_settings`, the
// snapshot), so the two can never drift apart.
namespace launcher_core::protocol {

enum class RolloutEnrollment { stable, early };

// clang-format off
constexpr auto json_words(json::Tag<RolloutEnrollment>) {
  return std::array<std::pair<std::string_view, RolloutEnrollment>, 2>{
      {{"stable", RolloutEnrollment::stable}, {"early", RolloutEnrollment::early}}};
}
// clang-format on

// "unknown rollout_enrollment '{}', expected 'stable' or 'early'"
std::string unknown_rollout_enrollment(std::string_view word);

}  // namespace launcher_core::protocol

// Read as a plain string with its own message for an unknown word; the
// `{"word":null}` form that other enumerations accept is not taken here.
template <>
struct launcher_core::json::Codec<launcher_core::protocol::RolloutEnrollment> {
  template <class Src>
  static Status read(Src& src, protocol::RolloutEnrollment& out, const ReadOptions& = {}) {
    std::string word;
    if (auto ok = src.read_string(word, "a string"); !ok) return ok;
    auto value = from_word<protocol::RolloutEnrollment>(word);
    if (!value) return std::unexpected(src.error(protocol::unknown_rollout_enrollment(word)));
    out = *value;
    return {};
  }
  template <class Sink>
  static void write(Sink& w, protocol::RolloutEnrollment v) {
    w.string(word_of(v));
  }
};

namespace launcher_core::protocol {

inline constexpr std::uint32_t kSettingsSchemaVersion = 1;

// The initial values are the fresh document's.
struct LauncherSettings {
  std::uint32_t schema_version = kSettingsSchemaVersion;
  std::uint32_t poll_minutes = 30;
  // 0 means unlimited.
  std::uint32_t download_bandwidth_limit_kbps = 0;
  bool tray_on_close = true;
  RolloutEnrollment rollout_enrollment = RolloutEnrollment::stable;
  PerGameMap per_game;
  // Not a user setting: set by the load when it fell back to the backup or
  // to the defaults, reported over the IPC, never stored.
  std::optional<bool> degraded;

  friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

// The payload of `get_settings`: the same keys under its own name, and
// undeclared keys are skipped instead of refused.
struct GetSettingsResponse : LauncherSettings {};

namespace detail {
// The seven settings keys, for `LauncherSettings` and for the records that
// carry the same fields (its members reached through a derived record).
// clang-format off
template <class R>
constexpr auto settings_record(std::string_view name) {
  namespace j = json;
  using S = LauncherSettings;
  return j::record<R>(name,
      j::field<void, R, std::uint32_t>("schema_version", &S::schema_version).defaulted(),
      j::field<void, R, std::uint32_t>("poll_minutes", &S::poll_minutes),
      j::field<void, R, std::uint32_t>("download_bandwidth_limit_kbps", &S::download_bandwidth_limit_kbps),
      j::field<void, R, bool>("tray_on_close", &S::tray_on_close),
      j::field<void, R, RolloutEnrollment>("rollout_enrollment", &S::rollout_enrollment).defaulted(),
      j::field<void, R, PerGameMap>("per_game", &S::per_game).defaulted(),
      j::field<void, R, std::optional<bool>>("degraded", &S::degraded).omitted_when_absent().defaulted());
}
// clang-format on
}  // namespace detail

// Refuses undeclared keys: a stored file or a snapshot with a stray key is
// not read as settings.
// clang-format off
constexpr auto json_record(json::Tag<LauncherSettings>) {
  return detail::settings_record<LauncherSettings>("LauncherSettings").refuse_unknown();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<GetSettingsResponse>) {
  return detail::settings_record<GetSettingsResponse>("GetSettingsResponse");
}
// clang-format on

// The pretty text of `settings.json`. The document is validated first, so
// a file that could not be read back (a scale out of range or not finite,
// a bound broken, an unsafe game id) is never written; `degraded` is left
// out.
[[nodiscard]] std::expected<std::string, CoreError> settings_document_text(const LauncherSettings& settings);

}  // namespace launcher_core::protocol
