#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

// The news feed of one game: an envelope (`NewsFeed`) holding the items
// (`NewsPublishItem`), published with a detached signature. Both records
// are read from the value that admission parsed; only an item has a
// writer, with which the news cache stores the items it accepted.
namespace launcher_core::catalog {

struct NewsPublishItem {
  std::string id;
  std::string game;
  std::string kind;                         // "important" marks an important item
  std::string title;                        // 1 to 512 Unicode scalar values
  std::string summary;                      // at most 4096; may be empty
  std::optional<std::string> image_url;     // present exactly when image_sha256 is
  std::optional<std::string> image_sha256;  // SHA-256 of the image
  std::optional<std::string> link;
  std::uint64_t published_at = 0;           // Unix seconds
  std::optional<std::uint64_t> expires_at;  // required of important items and tombstones
  bool retracted = false;                   // a tombstone: the item is withdrawn
  friend bool operator==(const NewsPublishItem&, const NewsPublishItem&) = default;
};

// The array form needs the five texts, the three optional values (null
// allowed) and `published_at`; `expires_at` and `retracted` may be left
// off. Written with absent values left out and `retracted` always.
// clang-format off
constexpr auto json_record(json::Tag<NewsPublishItem>) {
  namespace j = json;
  using R = NewsPublishItem;
  return j::record<R>("NewsPublishItem",
                      j::field("id", &R::id),
                      j::field("game", &R::game),
                      j::field("kind", &R::kind),
                      j::field("title", &R::title),
                      j::field("summary", &R::summary),
                      j::field("image_url", &R::image_url).defaulted().omitted_when_absent(),
                      j::field("image_sha256", &R::image_sha256).defaulted().omitted_when_absent(),
                      j::field("link", &R::link).defaulted().omitted_when_absent(),
                      j::field("published_at", &R::published_at),
                      j::field("expires_at", &R::expires_at).defaulted().omitted_when_absent(),
                      j::field("retracted", &R::retracted).defaulted())
      .refuse_unknown();
}
// clang-format on

struct NewsFeed {
  std::uint32_t schema = 0;  // 1 or 2
  std::string purpose;
  std::string game;
  std::optional<std::string> flavor;
  std::optional<std::uint64_t> sequence;   // schema 2 only
  std::optional<std::uint64_t> issued_at;  // schema 2 only
  std::vector<NewsPublishItem> items;      // document order; null refused
  friend bool operator==(const NewsFeed&, const NewsFeed&) = default;
};

// The array form needs `schema`, `purpose` and `game`; the rest may be
// left off from the end.
// clang-format off
constexpr auto json_record(json::Tag<NewsFeed>) {
  namespace j = json;
  using R = NewsFeed;
  return j::record<R>("NewsFeed",
                      j::field("schema", &R::schema),
                      j::field("purpose", &R::purpose),
                      j::field("game", &R::game),
                      j::field("flavor", &R::flavor).defaulted(),
                      j::field("sequence", &R::sequence).defaulted(),
                      j::field("issued_at", &R::issued_at).defaulted(),
                      j::field("items", &R::items).defaulted())
      .refuse_unknown();
}
// clang-format on

// A feed whose signature and envelope passed; its items are still the
// JSON values they arrived as, for the news subsystem to read one by one
// with its own rules. Never serialised.
struct VerifiedNewsFeed {
  std::optional<std::uint64_t> sequence;   // absent for schema 1
  std::optional<std::uint64_t> issued_at;  // absent for schema 1
  std::string game;                        // the expected game
  std::string digest;                      // SHA-256 hex of the bytes as received
  std::vector<json::Value> items;          // uninspected, document order
  std::optional<std::string> flavor;
  // 0 here; the trust layer fills it from its news authority.
  std::uint64_t authority_epoch = 0;
  friend bool operator==(const VerifiedNewsFeed&, const VerifiedNewsFeed&) = default;
};

// One item from either form; the failure is the reader's message.
[[nodiscard]] json::Result<NewsPublishItem> deserialize_news_publish_item_value(json::Value value);

// The item as a JSON object in declaration order, absent values left out.
[[nodiscard]] json::Value serialize_news_publish_item_value(const NewsPublishItem& item);

}  // namespace launcher_core::catalog
