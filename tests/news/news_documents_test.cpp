/*
 * Tests of the news documents kept per game under one directory: the feed cache, replay marks,
 * image reference counts, and the clamp that lowers a feed time lying in the future. The fixture
 * writes raw files with put, and load_outcome sums up a cache load as "absent", an item count or
 * the error's display text. Later tests use a NewsStore over the same directory. A fetch holds the
 * store's per-game lock, and the last test shows that readers answer without waiting for that
 * lock.
 */
#include "news/news_documents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "log/log.hpp"
#include "news/news_get.hpp"
#include "news_fixtures.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::news {
namespace {

namespace fs = std::filesystem;
using news_test::item_json;

class NewsDocumentsTest : public ::testing::Test {
 protected:
  // Writes the text as it stands and creates parent folders, so malformed documents can be placed
  // directly.
  void put(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(dir_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Turns the three kinds of result into one string: error text, "absent" when no file exists, or
  // the item count.
  std::string load_outcome(const std::string& game = "tamsel") {
    auto cache = news_cache_load(files_, dir_, game);
    if (!cache) return cache.error().display();
    if (!*cache) return "absent";
    return std::to_string((*cache)->items.size()) + " items";
  }

  tamctl_test::TempDir root_;
  // root_ is declared first, so it already exists when dir_ is built from it.
  std::string dir_ = root_ / "news";
  platform::FileSystem& files_ = platform::posix_file_system();
};

// The cases run in order and overwrite tamsel/feed.json each time. The cache reads both an object
// and a positional array. Unknown keys are skipped, while a repeated key is refused with its
// position. Items of another game are dropped without failing the load.
TEST_F(NewsDocumentsTest, CacheLoadRefusalsInOrder) {
  const std::string item = item_json({});
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"valid, unknown key skipped",
       R"({"schema":1,"game":"tamsel","feed_url":"u","last_updated":5,"items":[)" + item + R"(],"x":0})", "1 items"},
      {"array form", R"([1,"tamsel","u",5,[]])", "0 items"},
      {"schema 2", R"({"schema":2,"game":"tamsel","feed_url":"u","last_updated":5,"items":[]})",
       "io error: news cache for 'tamsel' has unknown schema 2"},
      {"other game", R"({"schema":1,"game":"quon","feed_url":"u","last_updated":5,"items":[]})",
       "io error: news cache for 'tamsel' binds a different game"},
      {"negative time", R"({"schema":1,"game":"tamsel","feed_url":"u","last_updated":-1,"items":[]})",
       "io error: news cache for 'tamsel' carries a negative timestamp"},
      {"missing items", R"({"schema":1,"game":"tamsel","feed_url":"u","last_updated":5})",
       "io error: news cache for 'tamsel' is corrupt: missing field `items` at line 1 column 60"},
      {"repeated key", R"({"schema":1,"schema":1,"game":"tamsel","feed_url":"u","last_updated":5,"items":[]})",
       "io error: news cache for 'tamsel' is corrupt: duplicate field `schema` at line 1 column 20"},
      {"item of another game dropped",
       R"({"schema":1,"game":"tamsel","feed_url":"u","last_updated":5,"items":[)" + item_json({.game = "quon"}) + "," +
           item + "]}",
       "1 items"},
  };
  EXPECT_EQ(load_outcome(), "absent");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("tamsel/feed.json", c.text);
    EXPECT_EQ(load_outcome(), c.expected);
  }
  // An identity such as "../x" is refused as invalid instead of being read from outside the game's
  // folder.
  EXPECT_EQ(load_outcome("../x"), "io error: news cache carries an invalid game identity");
  fs::remove(fs::path(dir_) / "tamsel/feed.json");
  fs::create_symlink("/etc/passwd", fs::path(dir_) / "tamsel/feed.json");
  // Only the message's prefix is compared, because the system's reason that follows it can vary.
  EXPECT_EQ(load_outcome().rfind("io error: news cache read failed: ", 0), 0u) << load_outcome();
}

TEST_F(NewsDocumentsTest, StoredCacheIsCompactAndReadsBack) {
  NewsCache cache{"tamsel", "https://x/feed.json", 42, {}};
  cache.items.push_back({.id = "a", .game = "tamsel", .kind = "update", .title = "T", .published_at = 7});
  // The stored text must start with schema 1 and the fields in this order, and must contain no
  // space character.
  ASSERT_TRUE(news_cache_store(files_, dir_, cache));
  const std::string text = tamctl_test::read_text(dir_ + "/tamsel/feed.json");
  EXPECT_EQ(
      text.rfind(R"({"schema":1,"game":"tamsel","feed_url":"https://x/feed.json","last_updated":42,"items":[{"id":"a")",
                 0),
      0u)
      << text;
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(load_outcome(), "1 items");
}

TEST_F(NewsDocumentsTest, ReplayMarks) {
  const std::string digest(64, 'd');
  NewsReplayMark mark{10, digest, std::nullopt, 2};
  // The mark is stored as sequence_<flavor>.json. The issued_at left empty does not appear in the
  // stored text and reads back empty.
  ASSERT_TRUE(news_replay_mark_store(files_, dir_, "tamsel", "public", mark));
  EXPECT_EQ(tamctl_test::read_text(dir_ + "/tamsel/sequence_public.json"),
            R"({"schema":1,"game":"tamsel","flavor":"public","sequence":10,"feed_digest":")" + digest +
                R"(","authority_epoch":2})");
  auto loaded = news_replay_mark_load(files_, dir_, "tamsel", "public");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->sequence, 10u);
  EXPECT_FALSE((*loaded)->issued_at);

  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"no epoch", R"({"schema":1,"game":"tamsel","flavor":"public","sequence":1,"feed_digest":")" + digest + "\"}",
       "loaded"},
      {"uppercase digest",
       R"({"schema":1,"game":"tamsel","flavor":"public","sequence":1,"feed_digest":")" + std::string(64, 'D') + "\"}",
       "io error: news replay mark for 'tamsel' carries a malformed feed digest"},
      {"other flavor", R"({"schema":1,"game":"tamsel","flavor":"staff","sequence":1,"feed_digest":")" + digest + "\"}",
       "io error: news replay mark for 'tamsel' binds a different game or flavor"},
      {"schema 3", R"({"schema":3,"game":"tamsel","flavor":"public","sequence":1,"feed_digest":")" + digest + "\"}",
       "io error: news replay mark for 'tamsel' has unknown schema 3"},
      {"not json", "{", "io error: news replay mark for 'tamsel' is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("tamsel/sequence_public.json", c.text);
    auto outcome = news_replay_mark_load(files_, dir_, "tamsel", "public");
    EXPECT_EQ(outcome ? std::string("loaded") : outcome.error().display(), c.expected);
    if (outcome && *outcome) {
      EXPECT_EQ((*outcome)->authority_epoch, 0u);
    }
  }
  // The flavor "Public", with its capital letter, is refused as an invalid identity, and no file
  // is written under that name.
  EXPECT_EQ(news_replay_mark_store(files_, dir_, "tamsel", "Public", mark).error().display(),
            "io error: news replay mark carries an invalid game or flavor identity");
  EXPECT_FALSE(fs::exists(dir_ + "/tamsel/sequence_Public.json"));
}

TEST_F(NewsDocumentsTest, ImageRefsKeepDigestKeysCappedAndReadLeniently) {
  const std::string good(64, 'a');
  NewsImageRefs refs;
  // Keys of 63 characters or in upper case are dropped on store, and the count of 500 is capped at
  // the limit of 100 given to the store. downloaded is kept as it is.
  refs.refs = {{good, 500}, {std::string(63, 'a'), 1}, {std::string(64, 'A'), 1}};
  refs.downloaded = {{good, 50}};
  ASSERT_TRUE(news_image_refs_store(files_, dir_, "tamsel", refs, 100));
  auto loaded = news_image_refs_load(files_, dir_, "tamsel");
  EXPECT_EQ(loaded.refs, (std::map<std::string, std::uint64_t>{{good, 100}}));
  EXPECT_EQ(loaded.downloaded, (std::map<std::string, std::uint64_t>{{good, 50}}));
  // An unknown schema is read as empty refs, not as an error.
  put("tamsel/image_refs.json", R"({"schema":2,"refs":{}})");
  EXPECT_TRUE(news_image_refs_load(files_, dir_, "tamsel").refs.empty());
}

TEST_F(NewsDocumentsTest, ClampLowersAFutureTimeAndRewritesTheFile) {
  NewsStore store(files_, dir_);
  NewsCache cache{"tamsel", "u", 5000, {}};
  ASSERT_TRUE(news_cache_store(files_, dir_, cache));
  // The clamp lowers 5000 to 1000 both in the caller's copy and in the stored file.
  news_cache_clamp_timestamp(store, cache, 1000);
  EXPECT_EQ(cache.last_updated, 1000);
  EXPECT_EQ((*news_cache_load(files_, dir_, "tamsel"))->last_updated, 1000);

  // A newer feed stored meanwhile is not replaced by the older copy.
  NewsCache stale{"tamsel", "u", 9000, {}};
  NewsCache fresh{"tamsel", "fresh", 900, {}};
  ASSERT_TRUE(news_cache_store(files_, dir_, fresh));
  // stale is still lowered to 1000 in memory, but the file keeps the feed stored as "fresh"; the
  // clamp does not write the caller's copy over that different stored feed.
  news_cache_clamp_timestamp(store, stale, 1000);
  EXPECT_EQ(stale.last_updated, 1000);
  EXPECT_EQ((*news_cache_load(files_, dir_, "tamsel"))->feed_url, "fresh");
}

// A fetch holds the game's lock through its image downloads. A reader
// neither waits for it nor rewrites the feed meanwhile (the fetch is about
// to store its own); it answers with the lowered time all the same.
TEST_F(NewsDocumentsTest, ReadersNeverWaitForTheGameLockAndClampOnDiskOnlyWhenItIsFree) {
  NewsStore store(files_, dir_);
  // The stored time 5000 is later than the reader's now of 1000. The important item expires at
  // 99999, so it is still current at 1000.
  const std::string feed = R"({"schema":1,"game":"tamsel","feed_url":"u","last_updated":5000,"items":[)" +
                           item_json({.kind = "important", .extra = R"("expires_at":99999,)"}) + "]}";
  put("tamsel/feed.json", feed);
  const std::optional<std::string> game = "tamsel";
  const struct {
    const char* name;
    std::function<std::string()> read;
    std::string expected;
  } readers[] = {
      {"get_news",
       [&] {
         auto listed = news_get(store, game, std::nullopt, 1000);
         return listed ? "last_updated " + std::to_string(listed->last_updated) : listed.error().display();
       },
       "last_updated 1000"},
      {"get_important",
       [&] {
         auto chosen = news_get_important(store, game, 1000);
         return chosen ? std::to_string(chosen->size()) + " items" : chosen.error().display();
       },
       "1 items"},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    // The lock is held on this thread while the reader runs on another. eventually fails if the
    // reader waits for the lock. Once the lock is released, the answer must carry 1000, and the
    // file must be byte for byte as it was put.
    std::unique_lock fetching(store.game_lock("tamsel"));
    auto answer = std::async(std::launch::async, reader.read);
    EXPECT_TRUE(
        tamctl_test::eventually([&] { return answer.wait_for(std::chrono::seconds{0}) == std::future_status::ready; }));
    fetching.unlock();
    EXPECT_EQ(answer.get(), reader.expected);
    EXPECT_EQ(tamctl_test::read_text(dir_ + "/tamsel/feed.json"), feed);
  }

  // With the lock free, the same read also writes the lowered time to disk.
  EXPECT_EQ(readers[0].read(), "last_updated 1000");
  EXPECT_EQ((*news_cache_load(files_, dir_, "tamsel"))->last_updated, 1000);
}

}  // namespace
}  // namespace launcher_core::news
