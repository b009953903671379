#include "protocol/settings_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

namespace launcher_core::protocol {

std::vector<std::string> updated_keys_of(const SetSettingsRequest& patch) {
  std::vector<std::string> keys;
  if (patch.poll_minutes) keys.emplace_back("poll_minutes");
  if (patch.download_bandwidth_limit_kbps) keys.emplace_back("download_bandwidth_limit_kbps");
  if (patch.tray_on_close) keys.emplace_back("tray_on_close");
  if (patch.rollout_enrollment) keys.emplace_back("rollout_enrollment");
  if (patch.per_game) keys.emplace_back("per_game");
  return keys;
}

namespace {

using Settings = json::RecordCodec<protocol::GetSettingsResponse>;

constexpr std::string_view kUpdatedKeys = "updated_keys";

template <class Src>
json::Status read_set_settings_members(Src& src, SetSettingsResponse& out, json::Object& held) {
  bool seen_updated_keys = false;
  for (bool first = true;; first = false) {
    std::string_view key;
    auto more = src.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (key == kUpdatedKeys) {
      if (seen_updated_keys) return std::unexpected(src.error(json::msg_duplicate_field(kUpdatedKeys)));
      seen_updated_keys = true;
      if (auto ok = src.begin_value(); !ok) return ok;
      auto&& child = src.child();
      if (auto ok = json::Codec<std::vector<std::string>>::read(child, out.updated_keys); !ok) return ok;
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
    json::Content value;
    auto&& child = src.child();
    if (auto ok = child.read_content(value); !ok) return ok;
    if (declared) held.append(std::move(name), std::move(value.tree()));
  }
  if (auto ok = src.end_object(); !ok) return ok;
  if (!seen_updated_keys) return std::unexpected(src.error(json::msg_missing_field(kUpdatedKeys)));
  return {};
}

// Reading looks at `updated_keys` first: its absence is reported before
// anything about the settings. The settings keys are held back as content
// and then read by the `GetSettingsResponse` description, which refuses a
// repeated key there and settles the defaults and required keys.
template <class Src>
json::Status read_set_settings_response(Src& src, SetSettingsResponse& out) {
  auto shape = src.begin(json::Codec<SetSettingsResponse>::expecting(), json::Accepts::object);
  if (!shape) return std::unexpected(shape.error());
  SetSettingsResponse tmp;
  json::Object held;
  json::Status st = read_set_settings_members(src, tmp, held);
  src.leave();
  if (!st) return st;
  const json::Value settings(std::move(held));
  json::TreeSource settings_src(settings, json::TreeSource::Mode::content);
  if (auto ok = Settings::read(settings_src, tmp.settings); !ok) return std::unexpected(src.fix(ok.error()));
  out = std::move(tmp);
  return {};
}

template <class Sink>
void write_set_settings_response(Sink& w, const SetSettingsResponse& v) {
  w.begin_object();
  Settings::write_fields(w, v.settings);
  w.key(kUpdatedKeys);
  json::Codec<std::vector<std::string>>::write(w, v.updated_keys);
  w.end_object();
}

}  // namespace

}  // namespace launcher_core::protocol

auto launcher_core::json::Codec<launcher_core::protocol::SetSettingsResponse>::read(TextSource& src,
                                                                                    protocol::SetSettingsResponse& out,
                                                                                    const ReadOptions&) -> Status {
  return protocol::read_set_settings_response(src, out);
}
auto launcher_core::json::Codec<launcher_core::protocol::SetSettingsResponse>::read(TreeSource& src,
                                                                                    protocol::SetSettingsResponse& out,
                                                                                    const ReadOptions&) -> Status {
  return protocol::read_set_settings_response(src, out);
}
void launcher_core::json::Codec<launcher_core::protocol::SetSettingsResponse>::write(
    TextWriter& w, const protocol::SetSettingsResponse& v) {
  protocol::write_set_settings_response(w, v);
}
void launcher_core::json::Codec<launcher_core::protocol::SetSettingsResponse>::write(
    ValueBuilder& w, const protocol::SetSettingsResponse& v) {
  protocol::write_set_settings_response(w, v);
}

LAUNCHER_JSON_COMPILE(launcher_core::protocol::SetSettingsRequest);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::SetSettingsResponse>);
