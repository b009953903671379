/*
 * Answers get_news and get_important from the cached feeds. load_caches loads one named game, or
 * every game that has a feed.json, and clamps each cache's timestamp to now. Only current items
 * are kept; they are sorted newest first and converted to protocol items, with one ImageMemo per
 * conversion call.
 */
#include "news/news_get.hpp"

#include <algorithm>

#include "news/news_images.hpp"
#include "news/news_items.hpp"
#include "text/safe_id.hpp"
#include "text/utf8.hpp"

namespace launcher_core::news {

namespace {

bool is_current(const catalog::NewsPublishItem& item, std::uint64_t now) {
  // Expiry is exclusive of now, matching the fetch-side filter: expires_at 100 is no longer
  // current at now 100.
  return !item.retracted && (!item.expires_at || *item.expires_at > now);
}

// Newest first; equal times by id, bytes ascending; stable otherwise.
void sort_for_display(std::vector<catalog::NewsPublishItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    // For example, a@5, b@7 and c@7 sort as b, c, a.
    if (a.published_at != b.published_at) return a.published_at > b.published_at;
    return a.id < b.id;
  });
}

struct LoadedCaches {
  std::vector<NewsCache> caches;
};

// The caches of the requested game, or of every cached game (those that
// fail to load are skipped then), each with its timestamp clamped.
NewsResult<LoadedCaches> load_caches(NewsStore& store, const std::optional<std::string>& game, std::string_view command,
                                     std::uint64_t now) {
  // For a named game, an invalid id or a load failure is returned as an error. When listing every
  // game, failed loads are skipped.
  std::vector<std::string> games;
  if (game) {
    if (auto valid = news_validate_game_id(command, *game); !valid) return std::unexpected(valid.error());
    games.push_back(*game);
  } else {
    games = news_cached_games(store.files(), store.dir());
  }
  LoadedCaches loaded;
  for (const std::string& name : games) {
    auto cache = news_cache_load(store.files(), store.dir(), name);
    if (!cache) {
      if (game) return std::unexpected(cache.error());
      continue;
    }
    // A game without a feed is skipped, so a named game with none yields an empty result, not an
    // error.
    if (!*cache) continue;
    news_cache_clamp_timestamp(store, **cache, now);
    loaded.caches.push_back(std::move(**cache));
  }
  return loaded;
}

// The first item that fails to convert fails the whole list.
NewsResult<std::vector<protocol::NewsItem>> convert(NewsStore& store,
                                                    const std::vector<catalog::NewsPublishItem>& items) {
  ImageMemo memo;
  std::vector<protocol::NewsItem> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto converted = news_item_from_cache(store.files(), store.dir(), item, memo);
    if (!converted) return std::unexpected(converted.error());
    out.push_back(std::move(*converted));
  }
  return out;
}

}  // namespace

std::vector<std::string> news_cached_games(platform::FileSystem& files, std::string_view news_dir) {
  std::vector<std::string> games;
  // If the directory or its listing cannot be read, the result is empty rather than an error.
  auto dir = files.open_directory(std::string(news_dir));
  if (!dir) return games;
  auto names = (*dir)->list();
  if (!names) return games;
  for (const std::string& raw : *names) {
    // A name counts only when its lossy UTF-8 form is a safe id and names a directory holding a
    // regular feed.json.
    const std::string name = text::utf8_lossy(raw);
    if (!text::is_safe_id(name)) continue;
    auto game_dir = (*dir)->open_dir(name);
    if (!game_dir) continue;
    auto feed = (*game_dir)->stat("feed.json");
    if (feed && feed->is_regular()) games.push_back(name);
  }
  // The listing is sorted and names are unique already.
  return games;
}

NewsResult<NewsListing> news_get(NewsStore& store, const std::optional<std::string>& game,
                                 std::optional<std::uint64_t> limit, std::uint64_t now) {
  auto loaded = load_caches(store, game, "get_news", now);
  if (!loaded) return std::unexpected(loaded.error());
  NewsListing listing;
  std::vector<catalog::NewsPublishItem> items;
  bool any = false;
  for (auto& cache : loaded->caches) {
    // The reported time is the oldest across the loaded caches; for example, caches at 100 and 80
    // report 80. With no cache, it keeps its default.
    listing.last_updated = any ? std::min(listing.last_updated, cache.last_updated) : cache.last_updated;
    any = true;
    for (auto& item : cache.items) {
      if (is_current(item, now)) items.push_back(std::move(item));
    }
  }
  sort_for_display(items);
  // The limit is applied after sorting, so it keeps the newest items; a limit of 0 returns none.
  if (limit && items.size() > *limit) items.resize(static_cast<std::size_t>(*limit));
  auto converted = convert(store, items);
  if (!converted) return std::unexpected(converted.error());
  listing.items = std::move(*converted);
  return listing;
}

NewsResult<std::vector<protocol::NewsItem>> news_get_important(NewsStore& store, const std::optional<std::string>& game,
                                                               std::uint64_t now) {
  auto loaded = load_caches(store, game, "get_important", now);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<catalog::NewsPublishItem> chosen;
  for (auto& cache : loaded->caches) {
    const catalog::NewsPublishItem* best = nullptr;
    for (const auto& item : cache.items) {
      // Each game contributes at most one item: its current "important" item with the latest
      // published_at, where a tie goes to the greater id.
      if (item.kind != "important" || !is_current(item, now)) continue;
      if (best == nullptr || item.published_at > best->published_at ||
          (item.published_at == best->published_at && item.id >= best->id)) {
        best = &item;
      }
    }
    if (best) chosen.push_back(*best);
  }
  // The chosen items from all games are then ordered across games with the same display order.
  sort_for_display(chosen);
  return convert(store, chosen);
}

}  // namespace launcher_core::news
