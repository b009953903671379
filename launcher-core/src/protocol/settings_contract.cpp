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

}  // namespace launcher_core::protocol

LAUNCHER_JSON_COMPILE(launcher_core::protocol::SetSettingsRequest);

namespace launcher_core::json {

namespace {

using protocol::SetSettingsResponse;
using Settings = RecordCodec<protocol::GetSettingsResponse>;

constexpr std::string_view kUpdatedKeys = "updated_keys";

template <class Src>
Status read_members(Src& src, SetSettingsResponse& out, Object& held) {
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

// Reading looks at `updated_keys` first: its absence is reported before
// anything about the settings. The settings keys are held back as content
// and then read by the `GetSettingsResponse` description, which refuses a
// repeated key there and settles the defaults and required keys.
template <class Src>
Status read_response(Src& src, SetSettingsResponse& out) {
  auto shape = src.begin(Codec<SetSettingsResponse>::expecting(), Accepts::object);
  if (!shape) return std::unexpected(shape.error());
  SetSettingsResponse tmp;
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
void write_response(Sink& w, const SetSettingsResponse& v) {
  w.begin_object();
  Settings::write_fields(w, v.settings);
  w.key(kUpdatedKeys);
  Codec<std::vector<std::string>>::write(w, v.updated_keys);
  w.end_object();
}

}  // namespace

Status Codec<SetSettingsResponse>::read(TextSource& src, SetSettingsResponse& out, const ReadOptions&) {
  return read_response(src, out);
}
Status Codec<SetSettingsResponse>::read(TreeSource& src, SetSettingsResponse& out, const ReadOptions&) {
  return read_response(src, out);
}
void Codec<SetSettingsResponse>::write(TextWriter& w, const SetSettingsResponse& v) { write_response(w, v); }
void Codec<SetSettingsResponse>::write(ValueBuilder& w, const SetSettingsResponse& v) { write_response(w, v); }

}  // namespace launcher_core::json

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::SetSettingsResponse>);
