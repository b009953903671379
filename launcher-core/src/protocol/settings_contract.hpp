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

namespace launcher_core::json {

// A record that merges the settings' keys into its own object. Reading
// looks at `updated_keys` first: its absence is reported before anything
// about the settings. The settings keys are held back as content and then
// read by the `GetSettingsResponse` description, which refuses a repeated
// key there and settles the defaults and required keys; undeclared keys
// are held back like the others and then ignored. Object form only.
template <>
struct Codec<protocol::SetSettingsResponse> {
  using Settings = Codec<protocol::GetSettingsResponse>;

  static Expecting expecting() { return Expecting::record_named("SetSettingsResponse"); }

  template <class Src>
  static Status read(Src& src, protocol::SetSettingsResponse& out, const ReadOptions& = {}) {
    auto shape = src.begin(expecting(), Accepts::object);
    if (!shape) return std::unexpected(shape.error());
    protocol::SetSettingsResponse tmp;
    Object held;
    Status st = read_members(src, tmp, held);
    src.leave();
    if (!st) return st;
    const Value settings(std::move(held));
    TreeSource settings_src(settings, TreeSource::Mode::content);
    if (auto ok = Settings::read(settings_src, tmp.settings); !ok) return std::unexpected(src.fix(ok.error()));
    out = std::move(tmp);
    return {};
  }

  template <class Sink>
  static void write(Sink& w, const protocol::SetSettingsResponse& v) {
    w.begin_object();
    Codec<protocol::GetSettingsResponse>::write_fields(w, v.settings);
    w.key(kUpdatedKeys);
    Codec<std::vector<std::string>>::write(w, v.updated_keys);
    w.end_object();
  }

 private:
  static constexpr std::string_view kUpdatedKeys = "updated_keys";

  template <class Src>
  static Status read_members(Src& src, protocol::SetSettingsResponse& out, Object& held) {
    bool seen_updated_keys = false;
    for (bool first = true;; first = false) {
      std::string_view key;
      auto more = src.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (key == kUpdatedKeys) {
        if (seen_updated_keys) return std::unexpected(src.error(msg_duplicate_field(kUpdatedKeys)));
        seen_updated_keys = true;
        if (auto ok = src.begin_value(); !ok) return ok;
        auto&& child = src.child();
        if (auto ok = Codec<std::vector<std::string>>::read(child, out.updated_keys); !ok) return ok;
        continue;
      }
      // Every other member is held back, undeclared ones included, so its
      // value is read in full (nesting budget, number range, escapes)
      // rather than merely skipped; only the settings' keys are kept.
      const bool declared = Settings::find(key) != Settings::N;
      // The key may point into the reader's scratch space, which reading
      // the value reuses.
      std::string name(declared ? key : std::string_view{});
      if (auto ok = src.begin_value(); !ok) return ok;
      Content value;
      auto&& child = src.child();
      if (auto ok = child.read_content(value); !ok) return ok;
      if (declared) held.append(std::move(name), std::move(value.tree()));
    }
    if (auto ok = src.end_object(); !ok) return ok;
    if (!seen_updated_keys) return std::unexpected(src.error(msg_missing_field(kUpdatedKeys)));
    return {};
  }
};

}  // namespace launcher_core::json
