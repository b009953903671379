#pragma once
// The records every contender of the JSON comparison reads into and writes
// from: one C++ struct per shape, described for the engine and given
// nlohmann's to_json/from_json; the Rust helper declares the same shapes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace json_bench {

namespace j = launcher_core::json;

// 1 MiB file inventory: 5,000 entries.
struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<std::string> flags;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};
struct Inventory {
  std::string game_id;
  std::string version;
  std::vector<FileEntry> files;
  friend bool operator==(const Inventory&, const Inventory&) = default;
};

// A 200-byte request line with typed params.
struct LaunchParams {
  std::string game_id;
  std::string instance;
  std::vector<std::string> arguments;
  bool offline = false;
  friend bool operator==(const LaunchParams&, const LaunchParams&) = default;
};
struct Request {
  std::string auth_token;
  std::optional<std::string> operation_id;
  std::string command;
  LaunchParams params;
  friend bool operator==(const Request&, const Request&) = default;
};
// The owner's form of the same line: params kept as a generic value and
// decoded per command afterwards.
struct GenericRequest {
  std::string auth_token;
  std::optional<std::string> operation_id;
  std::string command;
  j::Value params;
};

// A 64 KiB indented settings document.
struct GameSettings {
  std::optional<std::string> install_dir;
  bool auto_update = false;
  std::vector<std::string> launch_args;
  std::map<std::string, std::string> env;
  std::uint32_t max_memory_mb = 0;
  double ui_scale = 1.0;
  friend bool operator==(const GameSettings&, const GameSettings&) = default;
};
struct Settings {
  std::string schema;
  std::string language;
  std::map<std::string, GameSettings> games;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// clang-format off
constexpr auto json_record(j::Tag<FileEntry>) {
  return j::record<FileEntry>("FileEntry", j::field("path", &FileEntry::path), j::field("size", &FileEntry::size),
                              j::field("sha256", &FileEntry::sha256), j::field("flags", &FileEntry::flags));
}
constexpr auto json_record(j::Tag<Inventory>) {
  return j::record<Inventory>("Inventory", j::field("game_id", &Inventory::game_id),
                              j::field("version", &Inventory::version), j::field("files", &Inventory::files));
}
constexpr auto json_record(j::Tag<LaunchParams>) {
  using R = LaunchParams;
  return j::record<R>("LaunchParams", j::field("game_id", &R::game_id), j::field("instance", &R::instance),
                      j::field("arguments", &R::arguments), j::field("offline", &R::offline));
}
constexpr auto json_record(j::Tag<Request>) {
  using R = Request;
  return j::record<R>("Request", j::field("auth_token", &R::auth_token), j::field("operation_id", &R::operation_id),
                      j::field("command", &R::command), j::field("params", &R::params));
}
constexpr auto json_record(j::Tag<GenericRequest>) {
  using R = GenericRequest;
  return j::record<R>("GenericRequest", j::field("auth_token", &R::auth_token),
                      j::field("operation_id", &R::operation_id), j::field("command", &R::command),
                      j::field("params", &R::params));
}
constexpr auto json_record(j::Tag<GameSettings>) {
  using R = GameSettings;
  return j::record<R>("GameSettings", j::field("install_dir", &R::install_dir),
                      j::field("auto_update", &R::auto_update), j::field("launch_args", &R::launch_args),
                      j::field("env", &R::env), j::field("max_memory_mb", &R::max_memory_mb),
                      j::field("ui_scale", &R::ui_scale));
}
constexpr auto json_record(j::Tag<Settings>) {
  return j::record<Settings>("Settings", j::field("schema", &Settings::schema),
                             j::field("language", &Settings::language), j::field("games", &Settings::games));
}
// clang-format on

// The three inputs, written by the engine (compact, compact, pretty).
const std::string& inventory_text();
const std::string& request_text();
const std::string& settings_text();

// The owner's request path: the line with generic params, then params
// decoded into their record, which takes their strings.
j::Result<Request> read_request_through_value(std::string_view text);

}  // namespace json_bench
