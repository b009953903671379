/*
 * Tests news_item_check on single items built from ItemText, which change one field at a time. It
 * also tests news_items_checked_unique, which drops invalid items and keeps one item per id, and
 * the game-id check used by the news commands. Accepted items are the ones whose check returns a
 * value.
 */
#include "news/news_items.hpp"

#include <gtest/gtest.h>

#include "news_fixtures.hpp"

namespace launcher_core::news {
namespace {

using news_test::item_value;
using news_test::ItemText;

// Concatenates piece `times` times. Used to build titles of two-byte "é" characters, which put the
// title boundary between 512 and 513 characters (1024 and 1026 bytes).
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each rejecting case sits next to an accepting one that differs in one field. Examples:
// "important" is accepted only with expires_at, and image_url only with a lowercase 64-hex digest
// on the release host. Links need https, but any host is allowed.
TEST(NewsItemCheck, EachRuleRejectsItsItemAndAcceptsItsNeighbour) {
  const std::string digest(64, 'a');
  const struct {
    const char* name;
    ItemText item;
    bool accepted;
  } cases[] = {
      {"plain", {}, true},
      {"id not safe", {.id = "A"}, false},
      {"another game", {.game = "quon"}, false},
      {"kind not safe", {.kind = "Update"}, false},
      {"important without expiry", {.kind = "important"}, false},
      {"important with expiry", {.kind = "important", .extra = "\"expires_at\":5,"}, true},
      {"tombstone without expiry", {.extra = "\"retracted\":true,"}, false},
      {"empty title", {.title = ""}, false},
      {"512 two-byte characters", {.title = repeat("é", 512)}, true},
      {"513 two-byte characters", {.title = repeat("é", 513)}, false},
      {"summary of 4096", {.summary = std::string(4096, 's')}, true},
      {"summary of 4097", {.summary = std::string(4097, 's')}, false},
      {"image url without digest", {.extra = "\"image_url\":\"https://releases.tamselgames.com/news/i.png\","}, false},
      {"image with uppercase digest",
       {.extra = "\"image_url\":\"https://releases.tamselgames.com/news/i.png\",\"image_sha256\":\"" +
                 std::string(64, 'A') + "\","},
       false},
      {"image off the public destinations",
       {.extra = "\"image_url\":\"https://example.com/news/i.png\",\"image_sha256\":\"" + digest + "\","},
       false},
      {"image on them",
       {.extra = "\"image_url\":\"https://releases.tamselgames.com/news/i.png\",\"image_sha256\":\"" + digest + "\","},
       true},
      {"http link", {.extra = "\"link\":\"http://example.com/\","}, false},
      {"https link anywhere", {.extra = "\"link\":\"https://example.com/\","}, true},
      {"undeclared member", {.extra = "\"colour\":1,"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(news_item_check("tamsel", item_value(c.item), 0).has_value(), c.accepted);
  }
}

TEST(NewsItemCheck, OneItemPerIdTheLaterWinsUnlessOlderOrOnlyUnretracting) {
  std::uint64_t rejected = 0;
  // Trace: "a" at 7 replaces "a" at 5, while "b" at 8 does not replace "b" at 9. "Bad" is
  // rejected. The unretracted "c" has the same published_at of 3, so the retracted one stays. The
  // result is ordered by published_at descending: 9, 7, 3.
  const std::vector<json::Value> values = {
      item_value({.id = "a", .title = "first", .published_at = 5}),
      item_value({.id = "b", .title = "kept", .published_at = 9}),
      item_value({.id = "a", .title = "second", .published_at = 7}),
      item_value({.id = "b", .title = "older", .published_at = 8}),
      item_value({.id = "Bad"}),
      item_value({.id = "c", .title = "gone", .extra = "\"retracted\":true,\"expires_at\":9,", .published_at = 3}),
      item_value({.id = "c", .title = "back", .published_at = 3}),
  };
  const auto items = news_items_checked_unique("tamsel", values, rejected);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "kept");
  EXPECT_EQ(items[1].title, "second");
  EXPECT_EQ(items[2].title, "gone");
  // Only the invalid "Bad" counts as rejected; duplicates that lose to another item do not.
  EXPECT_EQ(rejected, 1u);
}

TEST(NewsItemCheck, GameIdsOfTheCommands) {
  EXPECT_TRUE(news_validate_game_id("fetch_news", "tamsel"));
  // The command name passed in appears in the error text; ids with uppercase letters or
  // underscores are refused.
  EXPECT_EQ(news_validate_game_id("get_news", "Bad_Id").error().display(),
            "invalid argument for 'get_news': game 'Bad_Id' is not a valid game id");
}

}  // namespace
}  // namespace launcher_core::news
