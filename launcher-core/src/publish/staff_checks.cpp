/*
 * Checks staff manifests and staff launcher releases field by field, and provides JSON helpers for
 * news feeds, manifest news and catalog channels. Both staff checks share one sequence: parse,
 * purpose, flavor, identity fields, key id, then expiry. Each document kind passes its own text
 * table, so the same steps report kind-specific details, and the first failing step decides the
 * refusal. The channel helpers return sorted, unique lists, which the plan's launcher check relies
 * on for binary search.
 */
#include "publish/staff_checks.hpp"

#include <algorithm>

#include "catalog/game_manifest.hpp"
#include "json/json.hpp"
#include "publish/internal/json_members.hpp"

namespace launcher_core::publish {

namespace {

using internal::text_member;
using internal::unsigned_member;

// The texts of one staff document kind.
struct StaffTexts {
  std::string_view not_json;
  std::string_view field_missing;
  std::string_view purpose_word;
  std::string_view purpose;
  std::string_view flavor;
  std::string_view key_identity;
  std::string_view not_after_missing;
  std::string_view expired;
};

// The texts are matched to `StaffTexts` fields by position, so their order must follow the
// struct's field order.
constexpr StaffTexts kStaffManifestTexts = {
    "staff manifest is not JSON",
    "staff manifest field missing",
    "game-manifest",
    "staff manifest purpose",
    "staff graph manifest must bind the staff flavor",
    "manifest key identity does not match the publisher trust",
    "staff manifest not_after missing",
    "staff manifest expired",
};

constexpr StaffTexts kStaffLauncherTexts = {
    "staff launcher release is not JSON",
    "staff launcher release field missing",
    "launcher-release",
    "staff launcher release purpose",
    "staff graph launcher release must bind the staff flavor",
    "launcher release key identity does not match the publisher trust",
    "staff launcher release not_after missing",
    "staff launcher release expired",
};

// A text member present (else "malformed" field missing) and equal to
// `expected` (else `code` with `detail`).
PublishStatus require_text(const json::Value& doc, std::string_view name, std::string_view expected,
                           const StaffTexts& texts, std::string_view code, std::string_view detail) {
  // A missing field is refused as "malformed" with the kind's missing-field text; a present but
  // different value is refused with the caller's code and detail.
  const std::string* value = text_member(doc, name);
  if (!value) return refuse(malformed_refusal(std::string(texts.field_missing)));
  if (*value != expected) return refuse(other_refusal(code, std::string(detail)));
  return {};
}

// The rows after the identity: the key id, then the expiry.
PublishStatus check_key_and_expiry(const json::Value& doc, const StaffTexts& texts, std::string_view key_id,
                                   std::uint64_t now) {
  // A key id that differs from the publisher's is refused as `bad-sidecar` before the expiry is
  // read.
  if (internal::text_member_or_empty(doc, "key_id") != key_id) {
    return refuse(other_refusal("bad-sidecar", std::string(texts.key_identity)));
  }
  const auto not_after = unsigned_member(doc, "not_after");
  if (!not_after) return refuse(malformed_refusal(std::string(texts.not_after_missing)));
  // Equality already counts as expired. With not_after 1000, `now` 999 passes and `now` 1000 is
  // refused.
  if (now >= *not_after) return refuse(other_refusal("expired", std::string(texts.expired)));
  return {};
}

// Purpose is checked before flavor; a staff document must carry the flavor "staff".
PublishStatus check_staff_document_head(const json::Value& doc, const StaffTexts& texts) {
  if (auto ok = require_text(doc, "purpose", texts.purpose_word, texts, "wrong-purpose", texts.purpose); !ok) return ok;
  return require_text(doc, "flavor", "staff", texts, "non-public-flavor", texts.flavor);
}

}  // namespace

PublishStatus check_staff_manifest(std::string_view bytes, std::string_view game, std::string_view channel,
                                   std::string_view publisher_key_id, std::uint64_t now) {
  const StaffTexts& t = kStaffManifestTexts;
  // The order is JSON, purpose, flavor, game, channel, key id, then expiry; the first failure is
  // returned.
  const auto doc = json::from_text<json::Value>(bytes);
  if (!doc) return refuse(malformed_refusal(std::string(t.not_json)));
  if (auto ok = check_staff_document_head(*doc, t); !ok) return ok;
  if (auto ok = require_text(*doc, "game", game, t, "identity-mismatch", "staff manifest identity"); !ok) return ok;
  if (auto ok = require_text(*doc, "channel", channel, t, "identity-mismatch", "staff manifest identity"); !ok) {
    return ok;
  }
  return check_key_and_expiry(*doc, t, publisher_key_id, now);
}

PublishStatus check_staff_launcher_release(std::string_view bytes, std::string_view channel,
                                           std::string_view publisher_key_id, std::uint64_t now) {
  const StaffTexts& t = kStaffLauncherTexts;
  // Same sequence as the manifest check, but only the channel is checked for identity.
  const auto doc = json::from_text<json::Value>(bytes);
  if (!doc) return refuse(malformed_refusal(std::string(t.not_json)));
  if (auto ok = check_staff_document_head(*doc, t); !ok) return ok;
  if (auto ok = require_text(*doc, "channel", channel, t, "identity-mismatch", "staff launcher release channel"); !ok) {
    return ok;
  }
  return check_key_and_expiry(*doc, t, publisher_key_id, now);
}

PublishStatus check_news_sequence(const json::Value& feed) {
  const auto schema = unsigned_member(feed, "schema");
  // Passes only when schema is exactly 2 and both `sequence` and `issued_at` are present as
  // unsigned members. A missing schema compares unequal, so it is refused too.
  if (schema == 2u && unsigned_member(feed, "sequence") && unsigned_member(feed, "issued_at")) return {};
  return refuse(other_refusal("news-sequence-missing", "news feed sequence"));
}

std::optional<json::Value> manifest_news_value(const json::Value& manifest) {
  // Gives a copy of the manifest's `news` member, or nothing when it is absent.
  const json::Value* news = manifest.find("news");
  if (!news) return std::nullopt;
  return *news;
}

std::optional<catalog::ManifestNews> manifest_news_from_value(const json::Value& value) {
  // Any deserialization error becomes an empty optional, so the error's detail is not kept.
  auto news = catalog::deserialize_manifest_news_value(value);
  if (!news) return std::nullopt;
  return std::move(*news);
}

// True as soon as one manifest of this game has a non-null `news.signing_key`. Manifests that are
// not JSON are skipped here, not refused.
bool game_delegates_news(const ManifestInputs& manifests, std::string_view game) {
  for (const auto& [pair, input] : manifests) {
    if (pair.first != game) continue;
    const auto doc = json::from_text<json::Value>(input.bytes);
    if (!doc) continue;
    const json::Value* news = doc->find("news");
    const json::Value* key = news ? news->find("signing_key") : nullptr;
    if (key && !key->is_null()) return true;
  }
  return false;
}

// Entries lacking either a `game` or a `channel` text are skipped, and the set removes duplicate
// pairs.
void collect_game_channel_pairs(const json::Array& targets, std::set<GameChannel>& pairs) {
  for (const json::Value& target : targets) {
    const std::string* game = text_member(target, "game");
    const std::string* channel = text_member(target, "channel");
    if (game && channel) pairs.emplace(*game, *channel);
  }
}

// A `games` value that is not an array yields an empty set.
std::set<GameChannel> catalog_target_pairs(const json::Value& games) {
  std::set<GameChannel> pairs;
  if (const json::Array* targets = games.if_array()) collect_game_channel_pairs(*targets, pairs);
  return pairs;
}

// Only text that is not JSON is refused. A missing or non-array `games` gives an empty channel
// list, and then `check_launchers` refuses any launcher release.
PublishResult<std::vector<std::string>> catalog_channels(std::string_view catalog_bytes) {
  const auto doc = json::from_text<json::Value>(catalog_bytes);
  if (!doc) return refuse(malformed_refusal("catalog is not JSON"));
  std::vector<std::string> channels;
  const json::Value* games = doc->find("games");
  if (const json::Array* targets = games ? games->if_array() : nullptr) {
    for (const json::Value& target : *targets) {
      if (const std::string* channel = text_member(target, "channel")) channels.push_back(*channel);
    }
  }
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  return channels;
}

// Channels are taken from the targets and then sorted and deduplicated. For example,
// `{(g1,beta),(g2,beta)}` yields `{beta}`.
std::vector<std::string> target_channels(const std::vector<GameChannel>& targets) {
  std::vector<std::string> channels;
  channels.reserve(targets.size());
  for (const auto& [game, channel] : targets) channels.push_back(channel);
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  return channels;
}

}  // namespace launcher_core::publish
