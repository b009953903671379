/*
 * Verifies a whole release graph in one pass. The catalog is checked first; then, for each catalog
 * target in order, come its manifest bytes, their digest, the parsed manifest and its revision,
 * and finally the game's news through a GraphWalk. The GraphWalk holds the state that spans
 * targets: the first news declaration seen for each game and the games whose feed has already
 * passed. The first failure ends the walk and is returned alone, with no partial list.
 */
#include "catalog/release_graph.hpp"

#include <fmt/format.h>

#include <set>

#include "catalog/catalog_document.hpp"
#include "catalog/manifest_verify.hpp"
#include "catalog/news_verify.hpp"
#include "crypto/sha256.hpp"

namespace launcher_core::catalog {

namespace {

// What one game declares about its news: every manifest of the game must
// declare the same.
bool same_declaration(const ManifestNews& a, const ManifestNews& b) {
  return a.authority_epoch == b.authority_epoch && a.feed_url == b.feed_url && a.signing_key == b.signing_key;
}

// The state of one graph walk, dropped when it ends.
struct GraphWalk {
  // Borrowed from the caller's table, so the walk must not outlive it.
  const FeedBytesTable& feeds;
  // Keeps the first declaration seen for each game; every later manifest of that game is compared
  // against it.
  std::map<std::string, ManifestNews> declarations;
  std::set<std::string> feeds_passed;

  CatalogStatus check_news(const GameManifest& manifest) {
    // emplace keeps an existing entry: for a repeated game, fresh is false and stored points at
    // the earlier declaration.
    const auto [stored, fresh] = declarations.emplace(manifest.game, manifest.news);
    if (!fresh && !same_declaration(stored->second, manifest.news)) {
      return refuse(CatalogError::FeedUrlMismatch{manifest.game});
    }
    const auto feed = feeds.find(manifest.game);
    // A game that delegates its news to a signing key must have no feed bytes supplied; nothing
    // more is checked for it here.
    if (manifest.news.signing_key) {
      if (feed != feeds.end()) return refuse(CatalogError::NewsDelegated{manifest.game});
      return {};
    }
    // A game's feed is checked once, however many channels it has.
    if (!feeds_passed.insert(manifest.game).second) return {};
    if (feed == feeds.end()) return refuse(CatalogError::Malformed{"declared news feed has no feed bytes supplied"});
    // Feeds are checked with StaffFlag::clear, so the public URL rules apply whatever the caller's
    // role.
    auto checked = parse_and_check_news_feed(feed->second, StaffFlag::clear);
    if (!checked) return std::unexpected(checked.error());
    if (checked->game != manifest.game) return refuse(CatalogError::IdentityMismatch{});
    return {};
  }
};

}  // namespace

CatalogResult<std::vector<GameManifest>> verify_release_graph(std::string_view catalog_bytes,
                                                              const ManifestBytesTable& manifests,
                                                              const FeedBytesTable& feeds, std::uint64_t now,
                                                              const ReleaseGraphFloors& floors) {
  // Only the catalog floor and the time are bound here; the two empty members are filled in per
  // manifest below with the target's game and channel.
  auto catalog = parse_and_check_catalog(catalog_bytes, VerifyExpectation{floors.catalog, {}, {}, now});
  if (!catalog) return std::unexpected(catalog.error());
  GraphWalk walk{feeds, {}, {}};
  std::vector<GameManifest> accepted;
  accepted.reserve(catalog->games.size());
  for (std::size_t i = 0; i < catalog->games.size(); ++i) {
    const CatalogTarget& target = catalog->games[i];
    // The lookup is exact on (game, channel); a missing pair fails with the target's position,
    // such as "catalog target at index 2 binds ...".
    const auto bytes = manifests.find({target.game, target.channel});
    if (bytes == manifests.end()) {
      return refuse(CatalogError::Malformed{
          fmt::format("catalog target at index {} binds a manifest with no bytes supplied", i)});
    }
    // The digest is taken over the raw bytes before parsing, so bytes that differ from the bound
    // digest are never parsed.
    if (crypto::sha256_hex(bytes->second) != target.manifest_digest) {
      return refuse(CatalogError::ManifestDigestMismatch{target.game, target.channel});
    }
    auto manifest = parse_and_check_game_manifest(bytes->second,
                                                  VerifyExpectation{floors.manifest, target.game, target.channel, now});
    if (!manifest) return std::unexpected(manifest.error());
    // The refusal carries both numbers, the manifest's sequence and the catalog's bound revision.
    if (manifest->release_sequence != target.manifest_revision) {
      return refuse(CatalogError::ManifestRevisionMismatch{target.game, target.channel, manifest->release_sequence,
                                                           target.manifest_revision});
    }
    if (auto ok = walk.check_news(*manifest); !ok) return std::unexpected(ok.error());
    // A manifest is moved in only after every check on it has passed, which keeps accepted in
    // catalog order.
    accepted.push_back(std::move(*manifest));
  }
  return accepted;
}

}  // namespace launcher_core::catalog
