// A small release graph built at test time: tamsel on live and beta with
// its own news feed, quon on live with its news delegated to a key. The
// whole graph passes `verify_release_graph`; each broken binding is refused
// with its own error.
#include "catalog/release_graph.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/sha256.hpp"
#include "document_cases.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;

namespace crypto = launcher_core::crypto;
using document_edit::edited;

// The targets render the catalog and the two tables supply bytes; manifests are keyed by game and
// channel, feeds by game alone.
struct Graph {
  std::vector<c::CatalogTarget> targets;
  c::ManifestBytesTable manifests;
  c::FeedBytesTable feeds;
  // Written into the catalog verbatim; the "Catalog" case shows the purpose check is
  // case-sensitive.
  std::string purpose = "catalog";

  // The catalog binding the targets as they stand.
  std::string catalog() const {
    // Rendered afresh on every call, so edits to targets made just before verify show up in the
    // catalog text.
    std::string games;
    for (const c::CatalogTarget& t : targets) {
      if (!games.empty()) games += ',';
      // E.g. tamsel/live at revision 42 renders
      // {"game":"tamsel","channel":"live","manifest_digest":"<sha256>","manifest_revision":42}.
      games += R"({"game":")" + t.game + R"(","channel":")" + t.channel + R"(","manifest_digest":")" +
               t.manifest_digest + R"(","manifest_revision":)" + std::to_string(t.manifest_revision) + "}";
    }
    // catalog_sequence is fixed at 7, so a catalog floor of 7 passes and 8 refuses it.
    return R"({"schema":1,"purpose":")" + purpose +
           R"(","catalog_sequence":7,"not_after":2000000000,"key_id":"fixture-key-01","games":[)" + games + "]}";
  }

  // Adds a target bound to exactly these manifest bytes.
  void bind(const std::string& game, const std::string& channel, std::uint64_t revision, std::string manifest) {
    // The digest covers these exact bytes; replacing the table entry without rebind leaves a
    // digest mismatch.
    targets.push_back({game, channel, crypto::sha256_hex(manifest), revision});
    manifests[{game, channel}] = std::move(manifest);
  }
  // Replaces a manifest and binds the new bytes.
  void rebind(std::size_t index, std::string manifest) {
    c::CatalogTarget& t = targets.at(index);
    // Game, channel and revision stay as bound, so a manifest that differs in those reaches the
    // identity or revision checks instead of failing on its digest.
    t.manifest_digest = crypto::sha256_hex(manifest);
    manifests[{t.game, t.channel}] = std::move(manifest);
  }
};

// tamsel keeps its news itself (no signing key), quon delegates it.
std::string tamsel_manifest(const std::string& channel, std::uint64_t sequence) {
  // The channel is wrapped in quotes to form a JSON string; removing news.signing_key makes tamsel
  // keep its own feed.
  return edited(manifest_fixture(), {{"channel", "\"" + channel + "\""},
                                     {"release_sequence", std::to_string(sequence)},
                                     {"news.signing_key", std::nullopt}});
}

// Three targets in catalog order (tamsel/live 42, tamsel/beta 43, quon/live 42) and one feed;
// quon's manifest changes only game and feed URL from the fixture.
Graph small_graph() {
  Graph g;
  g.bind("tamsel", "live", 42, tamsel_manifest("live", 42));
  g.bind("tamsel", "beta", 43, tamsel_manifest("beta", 43));
  g.bind("quon", "live", 42,
         edited(manifest_fixture(),
                {{"game", R"("quon")"}, {"news.feed_url", R"("https://quon.tamselgames.com/live/news.json")"}}));
  g.feeds["tamsel"] = news_fixture();
  return g;
}

// Default floors of {} impose no minimum sequence on the catalog or the manifests.
c::CatalogResult<std::vector<c::GameManifest>> verify(const Graph& g, c::ReleaseGraphFloors floors = {}) {
  return c::verify_release_graph(g.catalog(), g.manifests, g.feeds, kNow, floors);
}

TEST(ReleaseGraph, TheSmallGraphPassesWithItsManifestsInCatalogOrder) {
  // Floors equal to the catalog sequence 7 and the lowest manifest sequence 42 still pass, so a
  // floor is an inclusive minimum.
  auto manifests = verify(small_graph(), {7, 42});
  ASSERT_EQ(outcome_of(manifests), passed());
  ASSERT_EQ(manifests->size(), 3u);
  EXPECT_EQ((*manifests)[0].channel, "live");
  EXPECT_EQ((*manifests)[1].channel, "beta");
  EXPECT_EQ((*manifests)[2].game, "quon");
}

// The catalog then renders "games":[]; the leftover manifests and feed are not refused.
TEST(ReleaseGraph, AnEmptyCatalogIsAnEmptyGraph) {
  Graph g = small_graph();
  g.targets.clear();
  auto manifests = verify(g);
  ASSERT_EQ(outcome_of(manifests), passed());
  EXPECT_TRUE(manifests->empty());
}

// Each case starts from a fresh small graph, changes one thing, and expects its own refusal.
TEST(ReleaseGraph, EachBrokenBindingIsRefused) {
  const std::string other_feed = "https://releases.tamselgames.com/news/tamsel/other.json";
  const struct {
    const char* name;
    std::function<void(Graph&)> change;
    c::ReleaseGraphFloors floors;
    Outcome expected;
  } cases[] = {
      {"the catalog fails its own check",
       [](Graph& g) { g.purpose = "Catalog"; },
       {},
       fails("wrong-purpose", "", "wrong purpose: expected 'catalog'")},
      {"the catalog is below its floor",
       [](Graph&) {},
       {8, std::nullopt},
       fails("stale-sequence", "", "stale sequence 7 below minimum 8")},
      {"a target without manifest bytes",
       [](Graph& g) {
         // Index 2 is quon/live, the third target, and the message cites that index.
         g.manifests.erase({"quon", "live"});
       },
       {},
       malformed("catalog target at index 2 binds a manifest with no bytes supplied")},
      {"manifest bytes of another digest, even when they are no JSON",
       [](Graph& g) {
         // The digest mismatch is reported rather than a parse error, so bytes are compared with
         // the digest before being read as JSON.
         g.manifests[{"tamsel", "beta"}] = "not json";
       },
       {},
       fails("manifest-digest-mismatch", "", "manifest bytes do not match the catalog-bound digest")},
      {"a manifest for another channel",
       [](Graph& g) { g.rebind(1, tamsel_manifest("live", 43)); },
       {},
       fails("identity-mismatch", "", "document identity does not match the expected game and channel")},
      {"a staff manifest",
       [](Graph& g) {
         g.rebind(0, edited(tamsel_manifest("live", 42), {{"flavor", R"("staff")"}}));
       },
       {},
       fails("non-public-flavor", "", "non-public flavor is never served publicly")},
      {"a manifest below the manifest floor",
       [](Graph&) {},
       {std::nullopt, 43},
       fails("stale-sequence", "", "stale sequence 42 below minimum 43")},
      {"a revision other than the release sequence",
       [](Graph& g) { g.targets[1].manifest_revision = 44; },
       {},
       fails("manifest-revision-mismatch", "",
             "manifest release_sequence 43 does not match catalog-bound revision 44")},
      {"two channels with other feed URLs",
       [&](Graph& g) {
         // The two tamsel channels must agree on feed URL, authority epoch and signing key; each
         // of the next three cases breaks one and gets the same error.
         g.rebind(1, edited(tamsel_manifest("beta", 43), {{"news.feed_url", "\"" + other_feed + "\""}}));
       },
       {},
       fails("feed-url-mismatch", "", "one game declares conflicting news feed URLs or keys")},
      {"two channels with other epochs",
       [](Graph& g) {
         g.rebind(1, edited(tamsel_manifest("beta", 43), {{"news.authority_epoch", "4"}}));
       },
       {},
       fails("feed-url-mismatch", "", "one game declares conflicting news feed URLs or keys")},
      {"a key in one channel only",
       [](Graph& g) {
         // Only beta gains a key while live keeps none, which counts as a conflict.
         g.rebind(1, edited(tamsel_manifest("beta", 43),
                            {{"news.signing_key", R"({"key_id":"k","public_key_hex":")" +
                                                      std::string("966671b0cd3592abe0837024eee7ed5a41b107390b3342a2d5"
                                                                  "66366ce2bcf338") +
                                                      "\"}"}}));
       },
       {},
       fails("feed-url-mismatch", "", "one game declares conflicting news feed URLs or keys")},
      {"a feed for a game that delegates its news",
       [](Graph& g) { g.feeds["quon"] = "not even read"; },
       {},
       fails("news-delegated", "", "a game that delegates its news cannot have a feed in a release graph")},
      {"no feed for a game that keeps its news",
       [](Graph& g) { g.feeds.erase("tamsel"); },
       {},
       malformed("declared news feed has no feed bytes supplied")},
      {"a feed that fails its check",
       [](Graph& g) {
         g.feeds["tamsel"] = edited(news_fixture(), {{"flavor", R"("staff")"}});
       },
       {},
       fails("non-public-flavor", "", "non-public flavor is never served publicly")},
      {"the feed of another game",
       [](Graph& g) {
         g.feeds["tamsel"] = edited(news_fixture(), {{"game", R"("quon")"}});
       },
       {},
       fails("identity-mismatch", "", "document identity does not match the expected game and channel")},
      {"manifests and feeds the catalog does not name",
       [](Graph& g) {
         // Entries the catalog does not name are never parsed, so bytes that are not JSON still
         // pass.
         g.manifests[{"other", "live"}] = "not json";
         g.feeds["other"] = "not json";
       },
       {},
       passed()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Graph g = small_graph();
    k.change(g);
    EXPECT_EQ(outcome_of(verify(g, k.floors)), k.expected);
  }
}

}  // namespace
}  // namespace catalog_test
