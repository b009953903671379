#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

// The records of `fetch_news`, `get_news` and `get_important`, and
// `NewsItem`, which the snapshot carries as well. The two reading commands
// answer from the owner's news cache alone.
namespace launcher_core::protocol {

// A local feed standing in for the official one (dev mode only). The key
// pair names a fixture trust anchor; the handler checks that both come
// together.
struct DevNewsFixture {
  std::string feed_path;
  std::string sig_path;
  std::optional<std::string> key_id;
  std::optional<std::string> public_key_hex;
  // Item images are taken from here instead of being downloaded.
  std::optional<std::string> image_overlay_dir;
  friend bool operator==(const DevNewsFixture&, const DevNewsFixture&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DevNewsFixture>) {
  namespace j = json;
  using R = DevNewsFixture;
  return j::record<R>("DevNewsFixture",
      j::field("feed_path", &R::feed_path),
      j::field("sig_path", &R::sig_path),
      j::field("key_id", &R::key_id).omitted_when_absent().defaulted(),
      j::field("public_key_hex", &R::public_key_hex).omitted_when_absent().defaulted(),
      j::field("image_overlay_dir", &R::image_overlay_dir).omitted_when_absent().defaulted());
}
// clang-format on

// Params of `fetch_news`. Absent `game`: every game under the install root;
// the handler requires it when a fixture is given.
struct FetchNewsRequest {
  std::optional<std::string> game;
  std::optional<DevNewsFixture> feed_fixture;
  friend bool operator==(const FetchNewsRequest&, const FetchNewsRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<FetchNewsRequest>) {
  namespace j = json;
  using R = FetchNewsRequest;
  return j::record<R>("FetchNewsRequest",
      j::field("game", &R::game),
      j::field("feed_fixture", &R::feed_fixture).omitted_when_absent().defaulted());
}
// clang-format on

// Payload of `fetch_news`: counts, not items. Over several games the counts
// are sums (saturating) and `last_updated` the latest time.
struct FetchNewsResponse {
  std::uint64_t new_items = 0;  // key "new"
  std::uint64_t images = 0;
  std::uint64_t skipped = 0;
  std::int64_t last_updated = 0;
  friend bool operator==(const FetchNewsResponse&, const FetchNewsResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<FetchNewsResponse>) {
  namespace j = json;
  using R = FetchNewsResponse;
  return j::record<R>("FetchNewsResponse",
      j::field("new", &R::new_items),
      j::field("images", &R::images),
      j::field("skipped", &R::skipped).defaulted(),
      j::field("last_updated", &R::last_updated));
}
// clang-format on

// Params of `get_news`. Absent `game`: every game with a cache; absent
// `limit`: no limit. `limit` is a count: its messages name "usize".
struct GetNewsRequest {
  std::optional<std::string> game;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const GetNewsRequest&, const GetNewsRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GetNewsRequest>) {
  namespace j = json;
  return j::record<GetNewsRequest>("GetNewsRequest", j::field("game", &GetNewsRequest::game),
                                   j::field("limit", &GetNewsRequest::limit).expecting_name("usize"));
}
// clang-format on

// One cached news item as the owner answers it. The owner always leaves
// `image_url` absent (clients use the cached image) and gives
// `image_digest` and `image_cache_path` together, only for a cached image.
struct NewsItem {
  std::string id;
  std::string game;
  std::string kind;  // as the feed gives it; "important" is the one the owner selects on
  std::string title;
  std::string summary;
  std::optional<std::string> image_url;
  std::optional<std::string> image_digest;
  std::optional<std::string> image_cache_path;
  std::int64_t published_at = 0;
  std::string link;  // empty when the feed item has none
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

// The two image keys may be missing from the object; in the array form
// they stand before required elements, so a short array still fails at
// `published_at`.
// clang-format off
constexpr auto json_record(json::Tag<NewsItem>) {
  namespace j = json;
  using R = NewsItem;
  return j::record<R>("NewsItem",
      j::field("id", &R::id),
      j::field("game", &R::game),
      j::field("kind", &R::kind),
      j::field("title", &R::title),
      j::field("summary", &R::summary),
      j::field("image_url", &R::image_url),
      j::field("image_digest", &R::image_digest).omitted_when_absent().defaulted(),
      j::field("image_cache_path", &R::image_cache_path).omitted_when_absent().defaulted(),
      j::field("published_at", &R::published_at),
      j::field("link", &R::link));
}
// clang-format on

// Payload of `get_news`: newest first, ties by `id` ascending.
struct GetNewsResponse {
  std::vector<NewsItem> items;
  bool rendered_from_cache = true;  // the owner answers from its cache alone
  std::int64_t last_updated = 0;    // oldest cache time read; 0 when none
  friend bool operator==(const GetNewsResponse&, const GetNewsResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GetNewsResponse>) {
  namespace j = json;
  using R = GetNewsResponse;
  return j::record<R>("GetNewsResponse",
      j::field("items", &R::items),
      j::field("rendered_from_cache", &R::rendered_from_cache),
      j::field("last_updated", &R::last_updated).defaulted());
}
// clang-format on

// Params of `get_important`.
struct GetImportantRequest {
  std::optional<std::string> game;
  friend bool operator==(const GetImportantRequest&, const GetImportantRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GetImportantRequest>) {
  namespace j = json;
  return j::record<GetImportantRequest>("GetImportantRequest", j::field("game", &GetImportantRequest::game));
}
// clang-format on

// Payload of `get_important`: at most one item per game.
struct GetImportantResponse {
  std::vector<NewsItem> items;
  friend bool operator==(const GetImportantResponse&, const GetImportantResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GetImportantResponse>) {
  namespace j = json;
  return j::record<GetImportantResponse>("GetImportantResponse", j::field("items", &GetImportantResponse::items));
}
// clang-format on

}  // namespace launcher_core::protocol
