// The staff half of building a plan. Staff documents carry flavor "staff",
// which the public document rules refuse by design, so they get field
// checks of their own; their signatures are checked exactly like public
// ones. Staff material is expected here and not scanned for.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "catalog/detached_signature.hpp"
#include "catalog/game_manifest.hpp"
#include "catalog/manifest_checks.hpp"
#include "catalog/news_verify.hpp"
#include "crypto/sha256.hpp"
#include "json/json.hpp"
#include "publish/internal/graph_checks.hpp"
#include "publish/internal/json_members.hpp"

namespace launcher_core::publish::internal {

namespace {

using catalog::signing_context;
using catalog::SigningRole;
using internal::text_member;
using internal::text_member_or_empty;
using internal::unsigned_member;

// S2: the catalog's own fields; gives its `games` array.
PublishResult<json::Array> check_staff_catalog(const json::Value& catalog, const PublisherTrust& publisher,
                                               std::uint64_t now) {
  // The purpose must be the exact text "catalog"; an absent or non-text member is refused the same
  // way as a wrong value.
  const std::string* purpose = text_member(catalog, "purpose");
  if (!purpose || *purpose != "catalog") {
    return refuse(other_refusal("wrong-purpose", "staff catalog purpose"));
  }
  // An absent key_id reads as empty text and is compared like any other value.
  if (text_member_or_empty(catalog, "key_id") != publisher.key_id) {
    return refuse(other_refusal("bad-sidecar", "catalog key identity does not match the publisher trust"));
  }
  const auto not_after = unsigned_member(catalog, "not_after");
  if (!not_after) return refuse(malformed_refusal("staff catalog not_after missing"));
  // Expiry is inclusive: with not_after 1000, now 999 passes and now 1000 is already refused.
  if (now >= *not_after) return refuse(other_refusal("expired", "staff catalog expired"));
  const json::Value* games = catalog.find("games");
  if (!games || !games->if_array()) return refuse(malformed_refusal("staff catalog games missing"));
  return *games->if_array();
}

// S3: one target of the catalog, in array order.
PublishStatus check_staff_target(const json::Value& target, const PublicationInputs& inputs,
                                 const PublisherTrust& publisher, std::uint64_t now, GraphBinding& binding,
                                 std::set<GameChannel>& pairs) {
  // Targets are checked in catalog order, and the first failure ends the whole graph check.
  const std::string* game = text_member(target, "game");
  if (!game) return refuse(malformed_refusal("staff catalog target game"));
  const std::string* channel = text_member(target, "channel");
  if (!channel) return refuse(malformed_refusal("staff catalog target channel"));
  // The pair goes into the set, the target list and, once per game in first-seen order, the feed
  // list before its manifest is checked. A repeated target is pushed to binding.targets again,
  // while the set keeps one copy.
  GameChannel pair{*game, *channel};
  pairs.insert(pair);
  binding.targets.push_back(pair);
  if (std::find(binding.feeds.begin(), binding.feeds.end(), *game) == binding.feeds.end()) {
    binding.feeds.push_back(*game);
  }
  // Manifests are looked up by the exact (game, channel) pair; a target without supplied bytes is
  // refused, not skipped.
  const auto manifest = inputs.manifests.find(pair);
  if (manifest == inputs.manifests.end())
    return refuse(malformed_refusal("staff catalog target has no manifest bytes"));
  const SignedDocumentInput& input = manifest->second;
  // The hex SHA-256 of the supplied bytes must equal the target's manifest_digest text; an absent
  // digest reads as empty and so never equals a hex digest.
  if (crypto::sha256_hex(input.bytes) != text_member_or_empty(target, "manifest_digest")) {
    return refuse(other_refusal("manifest-digest-mismatch", "staff manifest digest"));
  }
  // Signature first, then fields: a manifest with a bad sidecar is refused for that even when its
  // fields are also wrong.
  if (auto ok = check_sidecar(input, publisher, signing_context(SigningRole::manifest)); !ok) return ok;
  if (auto ok = check_staff_manifest(input.bytes, *game, *channel, publisher.key_id, now); !ok) return ok;
  // The manifest parsed in the check above.
  const auto doc = json::from_text<json::Value>(input.bytes);
  // The manifest's release_sequence must equal the target's manifest_revision; either one absent
  // or unreadable counts as a mismatch.
  const auto sequence = doc ? unsigned_member(*doc, "release_sequence") : std::nullopt;
  const auto revision = unsigned_member(target, "manifest_revision");
  if (!sequence || !revision || *sequence != *revision) {
    return refuse(other_refusal("manifest-revision-mismatch", "staff manifest revision"));
  }
  return {};
}

// S5: one news descriptor per game, the same in every manifest of the game.
PublishStatus check_staff_news_descriptors(const ManifestInputs& manifests) {
  // Keyed by game. The first manifest read for a game sets its descriptor, and each later one is
  // compared with it. ManifestInputs is an ordered map, so the first is the manifest with the
  // smallest channel.
  std::map<std::string, catalog::ManifestNews> seen;
  for (const auto& [pair, input] : manifests) {
    const auto doc = json::from_text<json::Value>(input.bytes);
    const auto value = doc ? manifest_news_value(*doc) : std::nullopt;
    auto news = value ? manifest_news_from_value(*value) : std::nullopt;
    // Every supplied manifest needs a news member that reads as a descriptor; a parse failure or a
    // missing or unreadable member is refused here.
    if (!news) return refuse(malformed_refusal("staff manifest news descriptor"));
    if (auto ok = catalog::check_manifest_news(*news); !ok) return refuse(refusal_from_catalog_error(ok.error()));
    // try_emplace leaves its argument untouched when the key already exists, so *news is still
    // intact for the comparison below.
    const auto [at, first] = seen.try_emplace(pair.first, std::move(*news));
    if (!first && !(at->second == *news)) {
      return refuse(other_refusal("feed-url-mismatch",
                                  fmt::format("staff manifests of {} disagree on the news descriptor", pair.first)));
    }
  }
  return {};
}

// S6: one supplied feed.
PublishStatus check_staff_feed(const std::string& game, const SignedDocumentInput& input,
                               const PublicationInputs& inputs, const PublisherTrust& publisher,
                               const std::set<GameChannel>& pairs) {
  // A feed supplied for a game whose manifests delegate news is refused before its signature is
  // looked at.
  if (game_delegates_news(inputs.manifests, game)) return refuse(news_delegated_refusal(game));
  if (auto ok = check_sidecar(input, publisher, signing_context(SigningRole::news)); !ok) return ok;
  const bool catalog_game =
      std::any_of(pairs.begin(), pairs.end(), [&](const GameChannel& pair) { return pair.first == game; });
  if (!catalog_game) return refuse(malformed_refusal(fmt::format("unreferenced staff news feed: {}", game)));
  auto feed = catalog::parse_and_check_news_feed(input.bytes, catalog::StaffFlag::set);
  if (!feed) return refuse(refusal_from_catalog_error(feed.error()));
  if (feed->game != game) return refuse(other_refusal("identity-mismatch", "staff feed game"));
  // Staff feeds need schema 2, with both sequence and issued_at present.
  if (!feed->sequence || feed->schema != 2 || !feed->issued_at) {
    return refuse(other_refusal("news-sequence-missing", "staff feed sequence"));
  }
  return {};
}

}  // namespace

PublishResult<GraphBinding> check_staff_graph(const PublicationInputs& inputs, const PublisherTrust& publisher,
                                              std::uint64_t now) {
  // The catalog's signature is checked on the raw bytes before parsing, so the field checks only
  // see signed input.
  if (auto ok = check_sidecar(inputs.catalog, publisher, signing_context(SigningRole::catalog)); !ok) {
    return std::unexpected(ok.error());
  }
  const auto catalog = json::from_text<json::Value>(inputs.catalog.bytes);
  if (!catalog) return refuse(malformed_refusal("staff catalog is not JSON"));
  auto games = check_staff_catalog(*catalog, publisher, now);
  if (!games) return std::unexpected(std::move(games.error()));

  GraphBinding binding;
  std::set<GameChannel> pairs;
  for (const json::Value& target : *games) {
    if (auto ok = check_staff_target(target, inputs, publisher, now, binding, pairs); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // Each supplied manifest has its signature checked before the reference check, so a stray
  // manifest with a bad sidecar is refused for the signature. Referenced ones were already
  // verified in the target loop and pass again.
  for (const auto& [pair, input] : inputs.manifests) {
    if (auto ok = check_sidecar(input, publisher, signing_context(SigningRole::manifest)); !ok) {
      return std::unexpected(ok.error());
    }
    if (!pairs.contains(pair)) {
      return refuse(malformed_refusal(fmt::format("unreferenced staff manifest: {}/{}", pair.first, pair.second)));
    }
  }
  // Descriptor agreement is checked only once every manifest is known to be referenced and signed.
  if (auto ok = check_staff_news_descriptors(inputs.manifests); !ok) return std::unexpected(ok.error());
  // Feeds are checked in the order of inputs.news; binding.feeds was filled from the targets
  // whether or not a feed is supplied.
  for (const auto& [game, input] : inputs.news) {
    if (auto ok = check_staff_feed(game, input, inputs, publisher, pairs); !ok) return std::unexpected(ok.error());
  }
  return binding;
}

}  // namespace launcher_core::publish::internal
