#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "catalog/game_manifest.hpp"

// A release graph: a catalog with the documents it binds, the game
// manifest of every target and the news feed of every game that does not
// delegate its news to a key of its own. The release tooling checks one
// whole before it publishes any of it. No signature is read here: the
// tooling checks the sidecars itself.
namespace launcher_core::catalog {

// Manifest bytes by (game, channel); feed bytes by game. Entries that no
// catalog target reaches are ignored.
using ManifestBytesTable = std::map<std::pair<std::string, std::string>, std::string>;
using FeedBytesTable = std::map<std::string, std::string>;

// The floors a graph is held to; absent means none.
struct ReleaseGraphFloors {
  std::optional<std::uint64_t> catalog;   // against `catalog_sequence`
  std::optional<std::uint64_t> manifest;  // against each `release_sequence`
};

// The catalog (`parse_and_check_catalog`), then each target in order: its
// manifest bytes supplied, their digest equal to the bound one (before
// they are parsed), the manifest checked for the target's game and
// channel (`parse_and_check_game_manifest`), its release sequence equal to
// the bound revision, one news declaration per game, no feed for a game
// that delegates its news, and the feed of every other game supplied,
// checked under the public rules once, and naming the game. Returns the
// manifests in catalog order, or the first failure.
[[nodiscard]] CatalogResult<std::vector<GameManifest>> verify_release_graph(std::string_view catalog_bytes,
                                                                            const ManifestBytesTable& manifests,
                                                                            const FeedBytesTable& feeds,
                                                                            std::uint64_t now,
                                                                            const ReleaseGraphFloors& floors);

}  // namespace launcher_core::catalog
