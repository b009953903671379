#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

// The three documents of the news store as they are written: compact JSON,
// keys in declaration order; read in any order, undeclared keys skipped, a
// repeated key refused, also from the array form.
namespace launcher_core::news {

struct NewsCacheDoc {
  std::uint32_t schema = 1;
  std::string game;
  std::string feed_url;
  std::int64_t last_updated = 0;
  std::vector<json::Value> items;  // checked one by one when loaded
};

// clang-format off
constexpr auto json_record(json::Tag<NewsCacheDoc>) {
  namespace j = json;
  using R = NewsCacheDoc;
  return j::record<R>("NewsCacheDoc", j::field("schema", &R::schema), j::field("game", &R::game),
                      j::field("feed_url", &R::feed_url), j::field("last_updated", &R::last_updated),
                      j::field("items", &R::items));
}
// clang-format on

struct NewsSequenceDoc {
  std::uint32_t schema = 1;
  std::string game;
  std::string flavor;
  std::uint64_t sequence = 0;
  std::string feed_digest;
  std::optional<std::uint64_t> issued_at;
  std::uint64_t authority_epoch = 0;
};

// clang-format off
constexpr auto json_record(json::Tag<NewsSequenceDoc>) {
  namespace j = json;
  using R = NewsSequenceDoc;
  return j::record<R>("NewsSequenceDoc", j::field("schema", &R::schema), j::field("game", &R::game),
                      j::field("flavor", &R::flavor), j::field("sequence", &R::sequence),
                      j::field("feed_digest", &R::feed_digest),
                      j::field("issued_at", &R::issued_at).omitted_when_absent().defaulted(),
                      j::field("authority_epoch", &R::authority_epoch).defaulted());
}
// clang-format on

struct ImageRefsDoc {
  std::uint32_t schema = 1;
  std::map<std::string, std::uint64_t> refs;
  std::map<std::string, std::uint64_t> downloaded;
};

// clang-format off
constexpr auto json_record(json::Tag<ImageRefsDoc>) {
  namespace j = json;
  using R = ImageRefsDoc;
  return j::record<R>("ImageRefsDoc", j::field("schema", &R::schema), j::field("refs", &R::refs),
                      j::field("downloaded", &R::downloaded).defaulted());
}
// clang-format on

[[nodiscard]] json::Result<NewsCacheDoc> read_news_cache_doc(std::string_view text);
[[nodiscard]] std::string write_news_cache_doc(const NewsCacheDoc& doc);
[[nodiscard]] json::Result<NewsSequenceDoc> read_news_sequence_doc(std::string_view text);
[[nodiscard]] std::string write_news_sequence_doc(const NewsSequenceDoc& doc);
[[nodiscard]] json::Result<ImageRefsDoc> read_image_refs_doc(std::string_view text);
[[nodiscard]] std::string write_image_refs_doc(const ImageRefsDoc& doc);

}  // namespace launcher_core::news
