#include "settings/legacy_settings_import.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

#include "json/json.hpp"
#include "protocol/settings_validation.hpp"
#include "settings/launch_arg_allowlist.hpp"
#include "settings/settings_files.hpp"
#include "settings/settings_own_files.hpp"

namespace launcher_core::settings {
namespace {

// The value of the first key of `keys` present in `legacy`, whatever it
// holds: a later key is consulted only when the earlier ones are absent.
const json::Value* first_present(const json::Object& legacy, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const json::Value* v = legacy.find(key)) return v;
  }
  return nullptr;
}

// An integer written without fraction or exponent that fits 32 bits
// unsigned.
std::optional<std::uint32_t> plain_u32(const json::Value* v) {
  const json::Number* n = v ? v->if_number() : nullptr;
  if (!n || n->kind != json::Number::Kind::u64 || n->u > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(n->u);
}

std::optional<std::string> non_empty_string(const json::Value* v) {
  const std::string* s = v ? v->if_string() : nullptr;
  if (!s || s->empty()) return std::nullopt;
  return *s;
}

std::optional<std::vector<std::string>> string_list(const json::Value* v) {
  const json::Array* a = v ? v->if_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const json::Value& element : *a) {
    const std::string* s = element.if_string();
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

std::optional<double> scale_of(const json::Value* v) {
  const json::Number* n = v ? v->if_number() : nullptr;
  if (!n) return std::nullopt;
  const double scale = n->as_f64();
  if (!(protocol::kScaleMin <= scale && scale <= protocol::kScaleMax)) return std::nullopt;
  return scale;
}

// The legacy path split at its last '/': its directory is opened as the
// process was given it (links followed), the file inside only without
// following a link.
struct SplitPath {
  std::string dir;
  std::string name;
};

SplitPath split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::vector<std::string> legacy_game_channels(std::string_view game_id) {
  if (game_id == kLegacyGame) return {"live", "beta"};
  return {"live"};
}

protocol::LauncherSettings import_legacy_settings(const json::Object& legacy, std::string_view game_id) {
  protocol::LauncherSettings out;
  if (auto v = plain_u32(first_present(legacy, {"poll_minutes", "pollMinutes"}));
      v && protocol::check_poll_minutes(*v)) {
    out.poll_minutes = *v;
  }
  if (auto v = plain_u32(
          first_present(legacy, {"download_bandwidth_limit_kbps", "downloadBandwidthLimitKbps", "bandwidthLimit"}));
      v && protocol::check_bandwidth_limit(*v)) {
    out.download_bandwidth_limit_kbps = *v;
  }
  if (const json::Value* v = first_present(legacy, {"tray_on_close", "trayOnClose"}); v && v->if_bool()) {
    out.tray_on_close = *v->if_bool();
  }

  protocol::PerGameSettings entry;
  entry.channels = legacy_game_channels(game_id);
  entry.scale = scale_of(first_present(legacy, {"scale"}));
  entry.mode = non_empty_string(first_present(legacy, {"mode"}));
  entry.hw_accel = non_empty_string(first_present(legacy, {"hwAccel", "hw_accel"}));
  entry.jvm_args = string_list(first_present(legacy, {"jvmArgs", "jvm_args"}));
  entry.client_args = string_list(first_present(legacy, {"clientArgs", "client_args"}));
  out.per_game.emplace(std::string(game_id), std::move(entry));
  return out;
}

std::expected<protocol::LauncherSettings, protocol::CoreError> import_legacy_settings_file(platform::FileSystem& fs,
                                                                                           const std::string& path) {
  auto not_found = [&] { return std::unexpected(protocol::CoreError::NotFound{"file", path}); };
  const SplitPath where = split_path(path);
  auto dir = fs.open_directory(where.dir);
  if (!dir) {
    if (dir.error().not_found()) return not_found();
    return std::unexpected(io_core_error(dir.error()));
  }
  // Someone else's file (or one others may write) in the working directory
  // is not taken in: it would choose our settings for us.
  auto content = read_own_settings_file(**dir, where.name, SettingsLinks::refuse);
  if (!content) {
    if (content.error().not_found()) return not_found();
    return std::unexpected(io_core_error(content.error()));
  }
  auto value = json::from_text<json::Value>(content->bytes);
  if (!value) return std::unexpected(protocol::CoreError::Serialization{value.error().display()});
  const json::Object* object = value->if_object();
  if (!object) {
    return std::unexpected(
        protocol::CoreError::InvalidArgument{"import_legacy_settings", "Legacy settings must be a JSON object"});
  }
  auto settings = import_legacy_settings(*object, kLegacyGame);
  // A settings file in whatever directory the program was started from is
  // outside input: it must not choose what the game's JVM runs.
  for (auto& [game, entry] : settings.per_game) (void)allowlist_migrated_launch_args(entry);
  return settings;
}

}  // namespace launcher_core::settings
