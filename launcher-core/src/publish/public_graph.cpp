// The public half of building a plan: nothing of staff material may pass,
// the whole release graph passes the document rules, and every document
// is signed by the publisher and bound to the catalog.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "catalog/detached_signature.hpp"
#include "catalog/release_graph.hpp"
#include "json/json.hpp"
#include "publish/internal/graph_checks.hpp"
#include "publish/internal/json_members.hpp"
#include "publish/staff_leak_scan.hpp"

namespace launcher_core::publish::internal {

namespace {

using catalog::signing_context;
using catalog::SigningRole;
using internal::text_member_or_empty;

// P1: every byte string the operator supplied.
bool inputs_carry_staff_material(const PublicationInputs& inputs) {
  // A signed input counts when either its document or its sidecar carries staff material.
  auto signed_pair = [](const SignedDocumentInput& d) {
    return carries_staff_material(d.bytes) || carries_staff_material(d.sidecar);
  };
  if (signed_pair(inputs.catalog)) return true;
  for (const auto& [pair, input] : inputs.manifests) {
    if (signed_pair(input)) return true;
  }
  for (const auto& [game, input] : inputs.news) {
    if (signed_pair(input)) return true;
  }
  for (const auto& [channel, input] : inputs.launchers) {
    if (signed_pair(input)) return true;
  }
  // Payload bytes are scanned as well; the first hit ends the scan.
  for (const auto& [path, bytes] : inputs.payloads) {
    if (carries_staff_material(bytes)) return true;
  }
  return false;
}

// P8: one supplied feed, in the order of its table.
PublishStatus check_public_feed(const std::string& game, const SignedDocumentInput& input,
                                const PublicationInputs& inputs, const PublisherTrust& publisher,
                                const std::set<std::string>& catalog_games) {
  // The order decides which refusal a bad feed reports: delegation first, then the signature, then
  // catalog membership, and only then is the body parsed.
  if (game_delegates_news(inputs.manifests, game)) return refuse(news_delegated_refusal(game));
  if (auto ok = check_sidecar(input, publisher, signing_context(SigningRole::news)); !ok) return ok;
  if (!catalog_games.contains(game)) return refuse(malformed_refusal(fmt::format("unreferenced news feed: {}", game)));
  const auto feed = json::from_text<json::Value>(input.bytes);
  if (!feed) return refuse(malformed_refusal("news feed is not JSON"));
  // A missing purpose reads as empty and so fails this check.
  if (text_member_or_empty(*feed, "purpose") != "news-feed") {
    return refuse(other_refusal("wrong-purpose", "news feed purpose"));
  }
  const json::Value* feed_game = feed->find("game");
  // The game member must be a string equal to the table's key; a missing or non-string member is
  // an identity mismatch.
  if (!feed_game || !feed_game->if_string() || *feed_game->if_string() != game) {
    return refuse(other_refusal("identity-mismatch", "news feed game"));
  }
  return check_news_sequence(*feed);
}

}  // namespace

PublishResult<GraphBinding> check_public_graph(const PublicationInputs& inputs, const PublisherTrust& publisher,
                                               std::uint64_t now) {
  // The scan runs before any parsing, so a leaking input is refused as StaffLeakBlocked even when
  // it is also malformed.
  if (inputs_carry_staff_material(inputs)) return refuse(PublishRefusal::StaffLeakBlocked{});

  catalog::ManifestBytesTable manifest_bytes;
  for (const auto& [pair, input] : inputs.manifests) manifest_bytes.emplace(pair, input.bytes);
  catalog::FeedBytesTable feed_bytes;
  for (const auto& [game, input] : inputs.news) feed_bytes.emplace(game, input.bytes);
  // Graph verification gets copies of the manifest and feed bytes and the caller's time.
  auto graph = catalog::verify_release_graph(inputs.catalog.bytes, manifest_bytes, feed_bytes, now, {});
  if (!graph) return refuse(refusal_from_catalog_error(graph.error()));
  GraphBinding binding;
  // One target and one feed entry per verified manifest, so a game with two channels appears twice
  // in feeds.
  for (const catalog::GameManifest& manifest : *graph) {
    binding.targets.emplace_back(manifest.game, manifest.channel);
    binding.feeds.push_back(manifest.game);
  }

  // The catalog's sidecar is checked only after the graph verified.
  if (auto ok = check_sidecar(inputs.catalog, publisher, signing_context(SigningRole::catalog)); !ok) {
    return std::unexpected(ok.error());
  }
  // The catalog passed the graph's verification, so it parses.
  const auto catalog = json::from_text<json::Value>(inputs.catalog.bytes);
  // A missing key_id reads as empty and so never matches the publisher's.
  if (!catalog || text_member_or_empty(*catalog, "key_id") != publisher.key_id) {
    return refuse(other_refusal("bad-sidecar", "catalog key identity does not match the publisher trust"));
  }
  const json::Value* games = catalog->find("games");
  // With no "games" member the pair set is empty, so every supplied manifest then fails as
  // unreferenced.
  const std::set<GameChannel> pairs = games ? catalog_target_pairs(*games) : std::set<GameChannel>();
  std::set<std::string> catalog_games;
  for (const auto& pair : pairs) catalog_games.insert(pair.first);

  for (const auto& [pair, input] : inputs.manifests) {
    // Each manifest is checked for its sidecar first, then catalog membership, then key identity.
    if (auto ok = check_sidecar(input, publisher, signing_context(SigningRole::manifest)); !ok) {
      return std::unexpected(ok.error());
    }
    if (!pairs.contains(pair)) {
      return refuse(malformed_refusal(fmt::format("unreferenced manifest: {}/{}", pair.first, pair.second)));
    }
    const auto manifest = json::from_text<json::Value>(input.bytes);
    if (!manifest || text_member_or_empty(*manifest, "key_id") != publisher.key_id) {
      return refuse(other_refusal("bad-sidecar", "manifest key identity does not match the publisher trust"));
    }
  }
  // Feeds come last and are checked against the games taken from the catalog's pairs.
  for (const auto& [game, input] : inputs.news) {
    if (auto ok = check_public_feed(game, input, inputs, publisher, catalog_games); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return binding;
}

}  // namespace launcher_core::publish::internal
