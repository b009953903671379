/*
 * Reads one `per_game` entry from a raw JSON value in three passes: a kind check over the untyped
 * object, the typed decode into `PerGameSettings`, then validation of the values' meaning. Each
 * pass stops at its first problem. The first two prefix their message with `per_game.<id>`, so a
 * malformed entry reports the kind check's wording rather than the decoder's.
 */
#include "protocol/per_game_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "json/record_codec.hpp"
#include "protocol/settings_validation.hpp"

namespace launcher_core::protocol {

namespace {

// These are the only keys an entry may hold. The unknown-field message lists them in this order,
// joined by ", ".
constexpr std::array<std::string_view, 6> kEntryKeys = {"channels", "scale",    "mode",
                                                        "hw_accel", "jvm_args", "client_args"};

// Callers pass a non-null pointer. An empty array passes.
bool is_string_array(const json::Value* v) {
  const json::Array* a = v->if_array();
  return a && std::all_of(a->begin(), a->end(), [](const json::Value& e) { return e.if_string() != nullptr; });
}

// The JSON kind of every key, in the order in which the messages are
// promised: the shape of the entry, its keys, `channels`, then the
// optional keys. None of these looks at a value's meaning.
std::expected<void, std::string> check_entry_kinds(std::string_view id, const json::Value& entry) {
  const json::Object* object = entry.if_object();
  // A non-object entry, such as an array or null, fails here before any key is examined.
  if (!object) return std::unexpected(fmt::format("per_game.{}: expected an object with a 'channels' array", id));
  for (const auto& member : *object) {
    // Unknown keys are checked before `channels`, so `{"chanels":[]}` reports the misspelt key,
    // not a missing `channels`.
    if (std::find(kEntryKeys.begin(), kEntryKeys.end(), member.key) == kEntryKeys.end())
      return std::unexpected(fmt::format("per_game.{}: unknown field `{}`, expected one of {}", id, member.key,
                                         fmt::join(kEntryKeys, ", ")));
  }
  const json::Value* channels = object->find("channels");
  if (!channels) return std::unexpected(fmt::format("per_game.{}: missing required field 'channels'", id));
  const json::Array* list = channels->if_array();
  if (!list) return std::unexpected(fmt::format("per_game.{}.channels: expected an array of channel ids", id));
  // The index is zero-based: `["a", 3]` reports `channels[1]`.
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (!(*list)[i].if_string())
      return std::unexpected(fmt::format("per_game.{}.channels[{}]: expected a channel id string", id, i));
  }
  // Only the kind is checked here. The range is enforced by validation later, although this
  // message already quotes the bounds.
  if (const json::Value* scale = object->find("scale"); scale && !scale->if_number())
    return std::unexpected(
        fmt::format("per_game.{}.scale: expected a number between {} and {}", id, kScaleMin, kScaleMax));
  for (std::string_view key : {"mode", "hw_accel"}) {
    if (const json::Value* v = object->find(key); v && !v->if_string())
      return std::unexpected(fmt::format("per_game.{}.{}: expected a string", id, key));
  }
  for (std::string_view key : {"jvm_args", "client_args"}) {
    if (const json::Value* v = object->find(key); v && !is_string_array(v))
      return std::unexpected(fmt::format("per_game.{}.{}: expected an array of strings", id, key));
  }
  return {};
}

}  // namespace

std::expected<PerGameSettings, std::string> read_per_game_entry(std::string_view id, const json::Value& entry) {
  // Any id is read; it only names the entry in the messages.
  const std::string game_id = shown_game_id(id);
  // The message id is the shown form, while validation below receives the raw `id`.
  if (auto ok = check_entry_kinds(game_id, entry); !ok) return std::unexpected(std::move(ok.error()));
  auto settings = json::from_value<PerGameSettings>(entry);
  // Any error the decoder still finds gets the same `per_game.<id>` prefix.
  if (!settings) return std::unexpected(fmt::format("per_game.{}: {}", game_id, settings.error().message));
  // Validation errors keep their own display text and receive no prefix here.
  if (auto ok = validate_per_game_settings(id, *settings); !ok) return std::unexpected(ok.error().display());
  return std::move(*settings);
}

}  // namespace launcher_core::protocol

LAUNCHER_JSON_COMPILE(launcher_core::protocol::PerGameSettings);
