/*
 * Tests applying an already verified news feed to a NewsStore. They cover the replay mark that
 * orders feeds, how items are counted and filtered, the caching of optional images under their
 * digest, and the reads that list cached items. Each test builds a VerifiedNewsFeed with feed()
 * and passes it to apply(), which calls news_apply_verified_feed with a fixed game, feed URL and
 * time. It then checks the result, the files under the store directory, or what news_get and
 * news_get_important return. Store state carries over between apply calls within one test, and the
 * replay and re-count checks depend on that. Images are served by the loopback site, whose
 * per-path request counts show how often each image was fetched.
 */
#include "news/news_fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crypto/sha256.hpp"
#include "log/log.hpp"
#include "loopback_fetch.hpp"
#include "news/news_get.hpp"
#include "news_fixtures.hpp"
#include "platform/clock.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::news {
namespace {

namespace fs = std::filesystem;
using news_test::item_value;
using news_test::ItemText;

// The fixed current time given to apply(). Expiry is judged against it: an item with expires_at
// equal to kNow counts as expired, and one with kNow + 1 still counts as live.
constexpr std::uint64_t kNow = 1'000'000;

// Builds a feed bound to game "tamsel" with sequence 1, epoch 0 and a digest of 64 '1' characters
// by default. Replay checks compare the digest, so two feeds with the same epoch and sequence
// match only when their digests are equal.
catalog::VerifiedNewsFeed feed(std::vector<json::Value> items, std::optional<std::uint64_t> sequence = 1,
                               std::uint64_t epoch = 0, std::string digest = std::string(64, '1')) {
  catalog::VerifiedNewsFeed f;
  f.game = "tamsel";
  f.sequence = sequence;
  f.digest = std::move(digest);
  f.items = std::move(items);
  f.authority_epoch = epoch;
  return f;
}

// Returns two JSON members, each ending in a comma so the text fits ItemText::extra. They name an
// image at /news/<id>.png on the release host and the SHA-256 hex of the given bytes. Passing
// bytes other than those the server serves produces a digest mismatch.
std::string image_item(const std::string& id, const std::string& bytes) {
  return "\"image_url\":\"https://releases.tamselgames.com/news/" + id + ".png\",\"image_sha256\":\"" +
         crypto::sha256_hex(bytes) + "\",";
}

class NewsFetchTest : public ::testing::Test {
 protected:
  // Passing now lets a test move the clock forward, as the week-later image check does. The
  // default empty NewsImageOrigin makes images come from the loopback site over HTTP;
  // OverlayImagesForFixtures passes a directory instead.
  NewsResult<protocol::FetchNewsResponse> apply(const catalog::VerifiedNewsFeed& f, std::uint64_t now = kNow,
                                                NewsImageOrigin images = {}) {
    return news_apply_verified_feed(context_, "tamsel", "https://releases.tamselgames.com/news/tamsel.json", now, f,
                                    images);
  }
  // Reduces a result to "accepted" or the error's display text, so table cases can compare one
  // string.
  std::string outcome(const catalog::VerifiedNewsFeed& f) {
    auto applied = apply(f);
    return applied ? "accepted" : applied.error().display();
  }

  tamctl_test::TempDir root_;
  platform::ManualClock clock_;
  // The store lives in <temp dir>/news, and the tests inspect files below store_.dir().
  NewsStore store_{platform::posix_file_system(), root_ / "news"};
  network::testing::LoopbackSite site_{true};
  // HTTP settings that reach the loopback site's server, so image URLs resolve to its routes.
  network::HttpClientSettings http_ = site_.settings();
  // Declared after store_, clock_ and http_, and members are initialized in declaration order, so
  // all three exist before the context is built from them.
  NewsFetchContext context_{store_, clock_, http_};
};

TEST_F(NewsFetchTest, ReplayRulesAgainstAStoredMark) {
  const std::string d(64, 'd');
  // Seeds a stored mark at sequence 10 with digest d under authority epoch 2, before any feed is
  // applied.
  ASSERT_TRUE(news_replay_mark_store(store_.files(), store_.dir(), "tamsel", "public", {10, d, std::nullopt, 2}));
  const std::string superseded =
      "invalid argument for 'fetch_news': news feed for 'tamsel' is signed under "
      "superseded news authority 1 (current 2)";
  // The cases run in order against one store, and every accepted feed raises the mark. "same feed
  // again" must therefore come before "newer sequence": once 11 is accepted, sequence 10 would
  // fall below the mark. A missing sequence is judged as sequence 0. An older epoch is refused
  // even with sequence 50.
  const struct {
    const char* name;
    catalog::VerifiedNewsFeed feed;
    std::string expected;
  } cases[] = {
      {"older epoch", feed({}, 50, 1), superseded},
      {"older sequence", feed({}, 9, 2),
       "invalid argument for 'fetch_news': news feed for 'tamsel' replays sequence 9 below the accepted 10"},
      {"no sequence", feed({}, std::nullopt, 2),
       "invalid argument for 'fetch_news': news feed for 'tamsel' replays sequence 0 below the accepted 10"},
      {"same sequence, other bytes", feed({}, 10, 2, std::string(64, 'e')),
       "invalid argument for 'fetch_news': news feed for 'tamsel' reuses sequence 10 with different bytes"},
      {"same feed again", feed({}, 10, 2, d), "accepted"},
      {"newer sequence", feed({}, 11, 2), "accepted"},
      {"newer epoch, low sequence", feed({}, 1, 3), "accepted"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.feed), c.expected);
  }
  // The last accepted feed raised the mark.
  auto mark = news_replay_mark_load(store_.files(), store_.dir(), "tamsel", "public");
  // The final case set the mark to epoch 3 with sequence 1. A newer epoch therefore replaces the
  // mark outright, even though sequence 11 had been accepted before.
  EXPECT_EQ((*mark)->authority_epoch, 3u);
  EXPECT_EQ((*mark)->sequence, 1u);
}

TEST_F(NewsFetchTest, CountsNewItemsSkipsBadOnesAndFiltersTheDeadAndExpired) {
  // "a" and "lasting" count as new (2). "Bad" is rejected by its uppercase id (skipped 1). The
  // retracted "gone" and "expired" (expires_at == kNow) fall into neither count.
  const std::vector<json::Value> items = {
      item_value({.id = "a", .published_at = 5}),
      item_value({.id = "Bad"}),
      item_value({.id = "gone", .extra = "\"retracted\":true,\"expires_at\":9999999,"}),
      item_value({.id = "expired", .extra = "\"expires_at\":" + std::to_string(kNow) + ","}),
      item_value({.id = "lasting", .extra = "\"expires_at\":" + std::to_string(kNow + 1) + ","}),
  };
  auto first = apply(feed(items, std::nullopt));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->new_items, 2u);
  EXPECT_EQ(first->skipped, 1u);
  EXPECT_EQ(first->last_updated, 1'700'000'000);
  // A feed without a sequence writes no replay mark, so the unsequenced feeds applied next are not
  // judged against a stored mark.
  EXPECT_FALSE(fs::exists(store_.dir() + "/tamsel/sequence_public.json"));

  // Applying the same items again adds nothing new.
  auto second = apply(feed(items, std::nullopt));
  EXPECT_EQ(second->new_items, 0u);
  // The same id with a later published_at (6 instead of 5) counts as new once more.
  auto republished = apply(feed({item_value({.id = "a", .published_at = 6})}, std::nullopt));
  EXPECT_EQ(republished->new_items, 1u);

  // A feed verified for game "quon" is refused when applied as "tamsel".
  EXPECT_EQ(apply([] {
              auto f = feed({});
              f.game = "quon";
              return f;
            }())
                .error()
                .display(),
            "invalid argument for 'fetch_news': verified feed binds a different game");
}

TEST_F(NewsFetchTest, ImagesAreFetchedOnceCheckedAndServedFromTheCache) {
  // Captures log records so the image warnings can be checked; the sink in place before is
  // restored further down.
  auto warnings = std::make_shared<log::CaptureSink>();
  auto previous_sink = log::set_sink(warnings);
  // True when any captured record's message equals the given text exactly.
  auto warned = [&](std::string_view message) {
    for (const auto& record : warnings->records()) {
      if (record.message == message) return true;
    }
    return false;
  };
  const std::string png = "png bytes";
  site_.server.route("/news/one.png", {.body = png});
  site_.server.route("/news/bad.png", {.body = "not what was signed"});
  // The body is 4096 × 2049 = 8,392,704 bytes, one 4096-byte block past 8 MiB.
  site_.server.route("/news/big.png", {.body = std::string(4096, 'x'), .repeat = 2049});
  // "one" and "two" name the same URL and digest. "bad" signs bytes other than those served. "big"
  // names the oversized route with a digest that does not match.
  const std::vector<json::Value> items = {
      item_value({.id = "one", .extra = image_item("one", png)}),
      item_value({.id = "two", .extra = image_item("one", png)}),
      item_value({.id = "bad", .extra = image_item("bad", "expected bytes")}),
      item_value({.id = "big", .extra = image_item("big", "whatever")}),
  };
  auto first = apply(feed(items, 1));
  ASSERT_TRUE(first) << first.error().display();
  // Only one image is stored, although two items use it, and the server sees a single request.
  EXPECT_EQ(first->images, 1u);
  EXPECT_EQ(site_.server.requests("/news/one.png"), 1u);
  // The cached file is named by the SHA-256 hex of its bytes, under <store>/tamsel/images.
  EXPECT_EQ(tamctl_test::read_text(store_.dir() + "/tamsel/images/" + crypto::sha256_hex(png)), png);
  EXPECT_TRUE(warned("news image digest mismatch"));
  EXPECT_TRUE(warned("could not fetch optional news image"));
  log::set_sink(previous_sink);

  // Sequence 2 keeps this apply above the mark set by sequence 1. The cached image is neither
  // refetched nor counted.
  auto again = apply(feed(items, 2));
  EXPECT_EQ(again->images, 0u);
  EXPECT_EQ(site_.server.requests("/news/one.png"), 1u);
  // A week later the unchanged image is asked for again but not rewritten.
  auto week = apply(feed(items, 3), kNow + 604'800);
  EXPECT_EQ(week->images, 0u);
  // 604,800 seconds is one week. The request count rises to 2, while images stays 0 because the
  // bytes are unchanged.
  EXPECT_EQ(site_.server.requests("/news/one.png"), 2u);

  // Listings clear image_url. Only "one" and "two", whose image was cached, carry image_digest;
  // "bad" and "big" have none.
  auto listed = news_get(store_, std::string("tamsel"), std::nullopt, kNow);
  ASSERT_TRUE(listed);
  for (const auto& item : listed->items) {
    EXPECT_FALSE(item.image_url);
    EXPECT_EQ(item.image_digest.has_value(), item.id == "one" || item.id == "two") << item.id;
  }
}

// With a directory as origin, the image is read from <dir>/news/o.png, the same path as the URL's
// /news/o.png. The loopback server is not used.
TEST_F(NewsFetchTest, OverlayImagesForFixtures) {
  const std::string overlay = root_ / "overlay";
  fs::create_directories(overlay + "/news");
  std::ofstream(overlay + "/news/o.png") << "overlay image";
  auto applied =
      apply(feed({item_value({.id = "o", .extra = image_item("o", "overlay image")})}), kNow, NewsImageOrigin{overlay});
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->images, 1u);
}

TEST_F(NewsFetchTest, CachedAnswersOrderLimitAndPickTheImportant) {
  // Important items are rejected without an expiry, so both get expires_at = kNow + 100.
  const std::string important = "\"expires_at\":" + std::to_string(kNow + 100) + ",";
  ASSERT_TRUE(apply(feed({
      item_value({.id = "a2", .published_at = 50}),
      item_value({.id = "a10", .published_at = 50}),
      item_value({.id = "new", .published_at = 90}),
      item_value({.id = "imp-old", .kind = "important", .extra = important, .published_at = 10}),
      item_value({.id = "imp-new", .kind = "important", .extra = important, .published_at = 20}),
  })));
  auto listed = news_get(store_, std::nullopt, std::nullopt, kNow);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& item : listed->items) ids.push_back(item.id);
  // Items are ordered by published_at descending. The tie at 50 puts "a10" before "a2", which is
  // descending string order of the ids ('2' > '1').
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "a10", "a2", "imp-new", "imp-old"}));
  // A limit of 0 returns no items.
  EXPECT_EQ(news_get(store_, std::nullopt, 0, kNow)->items.size(), 0u);
  // Both important items are live; only the later published one, "imp-new" (20 over 10), is
  // chosen.
  auto chosen = news_get_important(store_, std::string("tamsel"), kNow);
  ASSERT_EQ(chosen->size(), 1u);
  EXPECT_EQ((*chosen)[0].id, "imp-new");
  // At kNow + 100, expires_at equals now, so both important items count as expired.
  EXPECT_TRUE(news_get_important(store_, std::string("tamsel"), kNow + 100)->empty());
  EXPECT_EQ(news_get(store_, std::string("NEWS"), std::nullopt, kNow).error().display(),
            "invalid argument for 'get_news': game 'NEWS' is not a valid game id");
  // A well-formed game id with nothing stored gives an empty list, not an error.
  EXPECT_TRUE(news_get(store_, std::string("quon"), std::nullopt, kNow)->items.empty());
}

}  // namespace
}  // namespace launcher_core::news
