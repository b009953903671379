/*
 * Gives nlohmann-json converters for every benchmark record and wraps them in the read, write and
 * tree functions that json_bench times against the engine. The to_json and from_json overloads sit
 * in namespace json_bench beside the records, which is where nlohmann's argument-dependent lookup
 * finds them. Each reader parses the whole text into a json value and then converts it. A missing
 * key or a wrong type throws from at() or get_to rather than returning an error.
 */
#include <nlohmann/json.hpp>

#include "json_bench_rivals.hpp"

namespace json_bench {

using nlohmann::json;

// nlohmann has no std::optional support of its own.
void opt_to_json(json& j, const char* key, const std::optional<std::string>& v) {
  // The key is always written, as null when the value is empty, so the object has the same keys
  // either way.
  if (v)
    j[key] = *v;
  else
    j[key] = nullptr;
}
void opt_from_json(const json& j, const char* key, std::optional<std::string>& v) {
  auto it = j.find(key);
  // An absent key and an explicit null both read as empty.
  if (it == j.end() || it->is_null())
    v.reset();
  else
    v = it->get<std::string>();
}

void to_json(json& j, const FileEntry& e) {
  // An empty flags vector becomes an empty array, not a missing key.
  j = json{{"path", e.path}, {"size", e.size}, {"sha256", e.sha256}, {"flags", e.flags}};
}
void from_json(const json& j, FileEntry& e) {
  j.at("path").get_to(e.path);
  j.at("size").get_to(e.size);
  j.at("sha256").get_to(e.sha256);
  j.at("flags").get_to(e.flags);
}
void to_json(json& j, const Inventory& v) {
  j = json{{"game_id", v.game_id}, {"version", v.version}, {"files", v.files}};
}
void from_json(const json& j, Inventory& v) {
  j.at("game_id").get_to(v.game_id);
  j.at("version").get_to(v.version);
  // Converts element by element through the FileEntry overload above.
  j.at("files").get_to(v.files);
}
void to_json(json& j, const LaunchParams& v) {
  j = json{{"game_id", v.game_id}, {"instance", v.instance}, {"arguments", v.arguments}, {"offline", v.offline}};
}
void from_json(const json& j, LaunchParams& v) {
  j.at("game_id").get_to(v.game_id);
  j.at("instance").get_to(v.instance);
  j.at("arguments").get_to(v.arguments);
  j.at("offline").get_to(v.offline);
}
void to_json(json& j, const Request& v) {
  j = json{{"auth_token", v.auth_token}, {"command", v.command}, {"params", v.params}};
  // nlohmann's default object keeps its keys in sorted order, so adding this key after the others
  // does not change where it appears in the dump.
  opt_to_json(j, "operation_id", v.operation_id);
}
void from_json(const json& j, Request& v) {
  j.at("auth_token").get_to(v.auth_token);
  opt_from_json(j, "operation_id", v.operation_id);
  j.at("command").get_to(v.command);
  j.at("params").get_to(v.params);
}
void to_json(json& j, const GameSettings& v) {
  j = json{{"auto_update", v.auto_update},
           {"launch_args", v.launch_args},
           {"env", v.env},
           {"max_memory_mb", v.max_memory_mb},
           {"ui_scale", v.ui_scale}};
  opt_to_json(j, "install_dir", v.install_dir);
}
void from_json(const json& j, GameSettings& v) {
  opt_from_json(j, "install_dir", v.install_dir);
  j.at("auto_update").get_to(v.auto_update);
  j.at("launch_args").get_to(v.launch_args);
  // The env map is read from a JSON object, one string member per entry.
  j.at("env").get_to(v.env);
  j.at("max_memory_mb").get_to(v.max_memory_mb);
  j.at("ui_scale").get_to(v.ui_scale);
}
void to_json(json& j, const Settings& v) {
  j = json{{"schema", v.schema}, {"language", v.language}, {"games", v.games}};
}
void from_json(const json& j, Settings& v) {
  j.at("schema").get_to(v.schema);
  j.at("language").get_to(v.language);
  j.at("games").get_to(v.games);
}

Inventory nlohmann_read_inventory(std::string_view text) { return json::parse(text).get<Inventory>(); }
Request nlohmann_read_request(std::string_view text) { return json::parse(text).get<Request>(); }
Settings nlohmann_read_settings(std::string_view text) { return json::parse(text).get<Settings>(); }
std::string nlohmann_write(const Inventory& v) { return json(v).dump(); }
std::string nlohmann_write(const Request& v) { return json(v).dump(); }
// Two-space indentation. main checks this text by reading it back through the engine, not byte for
// byte.
std::string nlohmann_write_pretty(const Settings& v) { return json(v).dump(2); }

// When echo is false the result is empty, so a timed run measures only the parse. When echo is
// true the compact dump is returned for the check.
std::string nlohmann_tree(std::string_view text, bool echo) {
  json tree = json::parse(text);
  return echo ? tree.dump() : std::string();
}

}  // namespace json_bench
