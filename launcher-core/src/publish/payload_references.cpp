// The payloads a release's documents point at on the production origin,
// reduced to production keys and held to the inventory's shapes.
#include <vector>

#include "json/json.hpp"
#include "publish/internal/key_segments.hpp"
#include "publish/plan_objects.hpp"
#include "publish/production_keys.hpp"

namespace launcher_core::publish {

namespace {

// The texts of one document kind's refusals.
struct ReferenceTexts {
  std::string_view not_json;
  std::string_view no_url;
  std::string_view bad_shape;
  std::string_view no_sha256;
  std::string_view no_size;
};

constexpr ReferenceTexts kManifestReferenceTexts = {
    "manifest is not JSON",
    "payload reference has no url",
    "payload reference URL path does not match the bound game inventory shape",
    "payload reference has no sha256",
    "payload reference has no size",
};

constexpr ReferenceTexts kLauncherReferenceTexts = {
    "launcher release is not JSON",
    "launcher payload reference has no url",
    "launcher payload reference URL path does not match the bound launcher inventory shape",
    "launcher payload reference has no sha256",
    "launcher payload reference has no size",
};

// When the member is absent or not an array, this returns a reference to a static empty array. A
// document without "platforms" or "artifacts" then contributes no entries instead of being
// refused. The static keeps the returned reference valid.
const json::Array& array_member(const json::Value& value, std::string_view name) {
  static const json::Array kEmpty;
  const json::Value* member = value.find(name);
  const json::Array* array = member ? member->if_array() : nullptr;
  return array ? *array : kEmpty;
}

// The segments of a production key after a leading staff segment.
std::vector<std::string_view> inventory_segments(std::string_view key) {
  // Only a first segment that is_staff_prefix accepts is stripped. Any other first segment is left
  // in place and counts toward the shape.
  if (const std::size_t slash = key.find('/');
      slash != std::string_view::npos && is_staff_prefix(key.substr(0, slash))) {
    key.remove_prefix(slash + 1);
  }
  return internal::split_at_slashes(key);
}

bool game_payload_shape(std::string_view key, std::string_view game, std::string_view channel) {
  const auto s = inventory_segments(key);
  // For example, "live/mygame/v1/app.bin" splits into 4 segments: channel "live", game "mygame",
  // an unchecked third segment, and a leaf that must be clean.
  return s.size() == 4 && s[0] == channel && s[1] == game && is_clean_leaf_name(s[3]);
}

bool launcher_payload_shape(std::string_view key, std::string_view channel) {
  const auto s = inventory_segments(key);
  // For example, "beta/launcher/setup.bin" needs exactly 3 segments, with the literal "launcher"
  // in the middle.
  return s.size() == 3 && s[0] == channel && s[1] == "launcher" && is_clean_leaf_name(s[2]);
}

// One entry ("artifacts" element or launcher "platforms" element): its URL,
// shape, digest and size, then the record.
template <class ShapeCheck>
PublishStatus collect_entry(const json::Value& entry, const ReferenceTexts& texts, ShapeCheck shape_ok,
                            PayloadReferences& references) {
  const json::Value* url = entry.find("url");
  if (!url || !url->if_string()) return refuse(malformed_refusal(std::string(texts.no_url)));
  // The result is nested. An error refuses the whole collection, while an empty inner value means
  // the URL is not on the production origin.
  auto key = payload_reference_production_key(*url->if_string());
  if (!key) return std::unexpected(std::move(key.error()));
  // Entries off the production origin are skipped whole, so their sha256 and size are never
  // checked.
  if (!key->has_value()) return {};  // not on the production origin
  // The shape is checked on the production key, after the origin has been removed from the URL.
  if (!shape_ok(**key)) return refuse(malformed_refusal(std::string(texts.bad_shape)));
  const json::Value* sha256 = entry.find("sha256");
  if (!sha256 || !sha256->if_string()) return refuse(malformed_refusal(std::string(texts.no_sha256)));
  const json::Value* size = entry.find("size");
  const json::Number* number = size ? size->if_number() : nullptr;
  // Only a non-negative integer is accepted, so a fraction or a negative size is refused.
  if (!number || number->kind != json::Number::Kind::u64) return refuse(malformed_refusal(std::string(texts.no_size)));
  // The entry's status is whatever recording returns, so refusals for conflicting references come
  // from record_payload_reference.
  return record_payload_reference(references, **key, *sha256->if_string(), number->u);
}

}  // namespace

PublishResult<PayloadReferences> collect_payload_references(
    const std::map<std::pair<std::string, std::string>, std::string>& manifests,
    const std::map<std::string, std::string>& launchers) {
  PayloadReferences references;
  // The maps iterate in key order, so the first refusal is deterministic: manifests by (game,
  // channel) first, then launchers by channel.
  for (const auto& [pair, bytes] : manifests) {
    const auto& [game, channel] = pair;
    const auto value = json::from_text<json::Value>(bytes);
    // A single unparseable document refuses the whole collection.
    if (!value) return refuse(malformed_refusal(std::string(kManifestReferenceTexts.not_json)));
    // The check binds this manifest's own game and channel, so an artifact under another pair is
    // refused.
    auto shape = [&](std::string_view key) { return game_payload_shape(key, game, channel); };
    for (const json::Value& platform : array_member(*value, "platforms")) {
      for (const json::Value& artifact : array_member(platform, "artifacts")) {
        // Game manifests nest their entries under "platforms" then "artifacts", whereas a launcher
        // release treats each platform element itself as the entry.
        if (auto ok = collect_entry(artifact, kManifestReferenceTexts, shape, references); !ok)
          return std::unexpected(ok.error());
      }
    }
  }
  for (const auto& [channel, bytes] : launchers) {
    const auto value = json::from_text<json::Value>(bytes);
    if (!value) return refuse(malformed_refusal(std::string(kLauncherReferenceTexts.not_json)));
    auto shape = [&](std::string_view key) { return launcher_payload_shape(key, channel); };
    for (const json::Value& platform : array_member(*value, "platforms")) {
      if (auto ok = collect_entry(platform, kLauncherReferenceTexts, shape, references); !ok)
        return std::unexpected(ok.error());
    }
  }
  // Documents that reference nothing on the production origin leave the map empty, which is not a
  // refusal.
  return references;
}

}  // namespace launcher_core::publish
