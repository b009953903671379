#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "news/news_documents.hpp"
#include "protocol/news_contract.hpp"

// The cached answers of `get_news` and `get_important`: the news store
// only, never the network.
namespace launcher_core::news {

// The games with a `feed.json`, ascending by bytes.
[[nodiscard]] std::vector<std::string> news_cached_games(platform::FileSystem& files, std::string_view news_dir);

struct NewsListing {
  std::vector<protocol::NewsItem> items;
  std::int64_t last_updated = 0;  // the oldest of the loaded caches; 0 when none
};

[[nodiscard]] NewsResult<NewsListing> news_get(NewsStore& store, const std::optional<std::string>& game,
                                               std::optional<std::uint64_t> limit, std::uint64_t now);

[[nodiscard]] NewsResult<std::vector<protocol::NewsItem>> news_get_important(NewsStore& store,
                                                                             const std::optional<std::string>& game,
                                                                             std::uint64_t now);

}  // namespace launcher_core::news
