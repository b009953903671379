#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "json/value.hpp"
#include "publish/plan_objects.hpp"
#include "publish/publish_refusal.hpp"

// The field checks of staff documents (flavor "staff", which the public
// document verification refuses by design) and the small readers the plan
// shares between both flavors. Every check is the first failing row of its
// table; texts are compared byte for byte.
namespace launcher_core::publish {

using GameChannel = std::pair<std::string, std::string>;
using ManifestInputs = std::map<GameChannel, SignedDocumentInput>;

[[nodiscard]] PublishStatus check_staff_manifest(std::string_view bytes, std::string_view game,
                                                 std::string_view channel, std::string_view publisher_key_id,
                                                 std::uint64_t now);

[[nodiscard]] PublishStatus check_staff_launcher_release(std::string_view bytes, std::string_view channel,
                                                         std::string_view publisher_key_id, std::uint64_t now);

// Schema 2 with a non-negative integer `sequence` and `issued_at`.
[[nodiscard]] PublishStatus check_news_sequence(const json::Value& feed);

// A copy of the manifest's `news` member (null copied as null), none when absent.
[[nodiscard]] std::optional<json::Value> manifest_news_value(const json::Value& manifest);
// The member read as a news descriptor; none when it does not read as one.
[[nodiscard]] std::optional<catalog::ManifestNews> manifest_news_from_value(const json::Value& value);

// Some supplied manifest of `game` parses and holds a non-null
// "/news/signing_key".
[[nodiscard]] bool game_delegates_news(const ManifestInputs& manifests, std::string_view game);

// (game, channel) of every element of a catalog's `games` whose both are text.
[[nodiscard]] std::set<GameChannel> catalog_target_pairs(const json::Value& games);
void collect_game_channel_pairs(const json::Array& targets, std::set<GameChannel>& pairs);

// The sorted unique channels of the catalog's targets; "malformed"
// "catalog is not JSON".
[[nodiscard]] PublishResult<std::vector<std::string>> catalog_channels(std::string_view catalog_bytes);
// The sorted unique channels of the pairs.
[[nodiscard]] std::vector<std::string> target_channels(const std::vector<GameChannel>& targets);

}  // namespace launcher_core::publish
