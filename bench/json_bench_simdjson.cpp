/*
 * Reads the benchmark's three record kinds with simdjson's On Demand API and parses whole trees
 * with its DOM parser. Without JSON_BENCH_SIMDJSON, simdjson_available reports false and every
 * reader returns an empty record, so callers check availability first. Input arrives as a Padded
 * built once by simdjson_pad. Each reader walks an object's fields in document order, matches the
 * unescaped key, skips unknown keys and hands nested objects and arrays to the helpers below.
 */
#include "json_bench_rivals.hpp"

#ifdef JSON_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace json_bench {

Padded simdjson_pad(std::string_view text) {
  std::string bytes(text);
  bytes.append(64, '\0');  // SIMDJSON_PADDING
  // size keeps the unpadded length, so the parsers see only the text and the zero bytes after it
  // stay padding.
  return Padded{std::move(bytes), text.size()};
}

#ifdef JSON_BENCH_SIMDJSON

namespace {

namespace od = simdjson::ondemand;

// One parser per kind of read, kept across calls as simdjson is meant to
// be used.
od::parser& on_demand() {
  // A function-local static, so every On Demand read reuses one parser and its buffers; a new
  // iterate replaces the document the last one gave.
  static od::parser parser;
  return parser;
}

// Length and capacity are passed apart, telling simdjson the padding is already there; the Padded
// must come from simdjson_pad.
od::document iterate(const Padded& t) { return on_demand().iterate(t.bytes.data(), t.size, t.bytes.size()).value(); }

std::string text_of(od::value v) { return std::string(v.get_string().value()); }

std::vector<std::string> strings_of(od::value v) {
  std::vector<std::string> out;
  // Every element must be a string.
  for (auto e : v.get_array().value()) out.emplace_back(e.value().get_string().value());
  return out;
}

FileEntry entry_of(od::object o) {
  FileEntry e;
  for (auto r : o) {
    auto& f = r;
    std::string_view key = f.unescaped_key().value();
    // Fields are plain assignments, so a repeated key keeps its last value: "size":1 then "size":2
    // leaves 2.
    if (key == "path")
      e.path = text_of(f.value().value());
    else if (key == "size")
      e.size = f.value().value().get_uint64().value();
    else if (key == "sha256")
      e.sha256 = text_of(f.value().value());
    else if (key == "flags")
      e.flags = strings_of(f.value().value());
  }
  return e;
}

LaunchParams params_of(od::object o) {
  LaunchParams p;
  for (auto r : o) {
    auto& f = r;
    std::string_view key = f.unescaped_key().value();
    if (key == "game_id")
      p.game_id = text_of(f.value().value());
    else if (key == "instance")
      p.instance = text_of(f.value().value());
    else if (key == "arguments")
      p.arguments = strings_of(f.value().value());
    else if (key == "offline")
      p.offline = f.value().value().get_bool().value();
  }
  return p;
}

GameSettings game_of(od::object o) {
  GameSettings g;
  for (auto r : o) {
    auto& f = r;
    std::string_view key = f.unescaped_key().value();
    if (key == "install_dir") {
      od::value v = f.value().value();
      // A null install_dir leaves the member as default-constructed.
      if (!v.is_null().value()) g.install_dir = text_of(v);
    } else if (key == "auto_update") {
      g.auto_update = f.value().value().get_bool().value();
    } else if (key == "launch_args") {
      g.launch_args = strings_of(f.value().value());
    } else if (key == "env") {
      for (auto er : f.value().value().get_object().value()) {
        auto& ef = er;
        std::string k(ef.unescaped_key().value());
        // insert_or_assign lets a repeated env name keep its last value instead of failing.
        g.env.insert_or_assign(std::move(k), text_of(ef.value().value()));
      }
    } else if (key == "max_memory_mb") {
      // The cast keeps the low 32 bits: 4294967296 becomes 0.
      g.max_memory_mb = static_cast<std::uint32_t>(f.value().value().get_uint64().value());
    } else if (key == "ui_scale") {
      g.ui_scale = f.value().value().get_double().value();
    }
  }
  return g;
}

}  // namespace

bool simdjson_available() { return true; }

Inventory simdjson_read_inventory(const Padded& t) {
  od::document doc = iterate(t);
  Inventory inv;
  for (auto r : doc.get_object().value()) {
    auto& f = r;
    std::string_view key = f.unescaped_key().value();
    if (key == "game_id") {
      inv.game_id = text_of(f.value().value());
    } else if (key == "version") {
      inv.version = text_of(f.value().value());
    } else if (key == "files") {
      // Each element must be an object, read field by field through entry_of.
      for (auto e : f.value().value().get_array().value())
        inv.files.push_back(entry_of(e.value().get_object().value()));
    }
  }
  return inv;
}

Request simdjson_read_request(const Padded& t) {
  od::document doc = iterate(t);
  Request req;
  for (auto r : doc.get_object().value()) {
    auto& f = r;
    std::string_view key = f.unescaped_key().value();
    if (key == "auth_token") {
      req.auth_token = text_of(f.value().value());
    } else if (key == "operation_id") {
      od::value v = f.value().value();
      // A null operation_id leaves the member unset.
      if (!v.is_null().value()) req.operation_id = text_of(v);
    } else if (key == "command") {
      req.command = text_of(f.value().value());
    } else if (key == "params") {
      req.params = params_of(f.value().value().get_object().value());
    }
  }
  return req;
}

Settings simdjson_read_settings(const Padded& t) {
  od::document doc = iterate(t);
  Settings s;
  for (auto r : doc.get_object().value()) {
    auto& f = r;
    std::string_view key = f.unescaped_key().value();
    if (key == "schema") {
      s.schema = text_of(f.value().value());
    } else if (key == "language") {
      s.language = text_of(f.value().value());
    } else if (key == "games") {
      for (auto gr : f.value().value().get_object().value()) {
        auto& gf = gr;
        std::string name(gf.unescaped_key().value());
        // A repeated game name replaces the earlier entry.
        s.games.insert_or_assign(std::move(name), game_of(gf.value().value().get_object().value()));
      }
    }
  }
  return s;
}

std::string simdjson_tree(const Padded& t, bool echo) {
  // A DOM parser of its own, kept across calls like the On Demand one.
  static simdjson::dom::parser parser;
  // false stops the parser from copying the input into a padded buffer, since the Padded already
  // carries padding.
  simdjson::dom::element root = parser.parse(t.bytes.data(), t.size, false).value();
  // to_string gives compact text; without echo the tree is only built and discarded.
  return echo ? simdjson::to_string(root) : std::string();
}

#else

// Stubs for builds without simdjson, so the benchmark still links.
bool simdjson_available() { return false; }
Inventory simdjson_read_inventory(const Padded&) { return {}; }
Request simdjson_read_request(const Padded&) { return {}; }
Settings simdjson_read_settings(const Padded&) { return {}; }
std::string simdjson_tree(const Padded&, bool) { return {}; }

#endif

}  // namespace json_bench
