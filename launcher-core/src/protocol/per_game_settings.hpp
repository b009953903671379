#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

// The settings of one game and the `per_game` map that holds them. The
// same record serves `settings.json` and every settings payload of the
// IPC, so its checks live here once.
namespace launcher_core::protocol {

struct PerGameSettings {
  std::vector<std::string> channels;
  std::optional<double> scale;
  std::optional<std::string> mode;
  std::optional<std::string> hw_accel;
  std::optional<std::vector<std::string>> jvm_args;
  std::optional<std::vector<std::string>> client_args;

  friend bool operator==(const PerGameSettings&, const PerGameSettings&) = default;
};

// An entry is only ever read through the `per_game` map reader below, which
// has already checked every key's JSON kind with its own messages; the
// description gives the key order, the omissions and the final read.
// clang-format off
constexpr auto json_record(json::Tag<PerGameSettings>) {
  namespace j = json;
  using P = PerGameSettings;
  return j::record<P>("PerGameSettings",
                      j::field("channels", &P::channels),
                      // A scale that is not finite is written null; the
                      // validators keep such a value from ever being written.
                      j::field("scale", &P::scale).omitted_when_absent(),
                      j::field("mode", &P::mode).omitted_when_absent(),
                      j::field("hw_accel", &P::hw_accel).omitted_when_absent(),
                      j::field("jvm_args", &P::jvm_args).omitted_when_absent(),
                      j::field("client_args", &P::client_args).omitted_when_absent())
      .refuse_unknown()
      .object_only();
}
// clang-format on

// Game id -> settings. Sorted, so the written document and the entry that
// a message names never depend on the order in which keys arrived.
using PerGameMap = std::map<std::string, PerGameSettings>;

// Checks one held `per_game` entry and reads it: the JSON kind of each key
// with its path-qualified message, then the record, then the value checks.
// Any game id is accepted; it names the entry in every message
// (shown_game_id). The failure is the reader's whole message.
[[nodiscard]] std::expected<PerGameSettings, std::string> read_per_game_entry(std::string_view id,
                                                                              const json::Value& entry);

}  // namespace launcher_core::protocol

// The `per_game` map reader. It replaces the generic map codec for this
// one map type, so every record that holds a `PerGameMap` (or an optional
// one) reads it with the entry checks, from text, values and content alike.
template <>
struct launcher_core::json::Codec<launcher_core::protocol::PerGameMap> {
  template <class Src>
  static Status read(Src& src, protocol::PerGameMap& out, const ReadOptions& = {}) {
    // The whole object first: a repeated game id keeps its later value, and
    // the entries are then taken in the map's (sorted) order.
    std::map<std::string, Value> held;
    if (auto ok = Codec<std::map<std::string, Value>>::read(src, held); !ok) return ok;
    protocol::PerGameMap result;
    for (const auto& [game_id, entry] : held) {
      auto settings = protocol::read_per_game_entry(game_id, entry);
      if (!settings) return std::unexpected(src.error(std::move(settings.error())));
      result.emplace(game_id, std::move(*settings));
    }
    out = std::move(result);
    return {};
  }

  template <class Sink>
  static void write(Sink& w, const protocol::PerGameMap& v) {
    w.begin_object();
    for (const auto& [game_id, settings] : v) {
      w.key(game_id);
      Codec<protocol::PerGameSettings>::write(w, settings);
    }
    w.end_object();
  }
};
