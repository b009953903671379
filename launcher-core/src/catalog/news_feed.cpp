/*
 * Generates the JSON readers and writers for the two news records and wraps item reading and
 * writing in non-template functions.
 */
#include "catalog/news_feed.hpp"

#include "catalog/internal/record_readers.hpp"

namespace launcher_core::catalog {

json::Result<NewsPublishItem> deserialize_news_publish_item_value(json::Value value) {
  return records::read_value<NewsPublishItem>(std::move(value));
}

json::Value serialize_news_publish_item_value(const NewsPublishItem& item) { return json::to_value(item); }

}  // namespace launcher_core::catalog

LAUNCHER_JSON_COMPILE(launcher_core::catalog::NewsPublishItem);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::NewsFeed);
