/*
 * Compiles JSON codecs for the three news store records. Each record gets a read and write pair
 * that parses with `json::from_text` or serializes with `json::to_text`, following the field lists
 * declared in the header.
 */
#include "news/news_records.hpp"

#include "json/record_codec.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::news::NewsCacheDoc);
LAUNCHER_JSON_COMPILE(launcher_core::news::NewsSequenceDoc);
LAUNCHER_JSON_COMPILE(launcher_core::news::ImageRefsDoc);

namespace launcher_core::news {

json::Result<NewsCacheDoc> read_news_cache_doc(std::string_view text) { return json::from_text<NewsCacheDoc>(text); }
std::string write_news_cache_doc(const NewsCacheDoc& doc) { return json::to_text(doc); }
json::Result<NewsSequenceDoc> read_news_sequence_doc(std::string_view text) {
  return json::from_text<NewsSequenceDoc>(text);
}
std::string write_news_sequence_doc(const NewsSequenceDoc& doc) { return json::to_text(doc); }
json::Result<ImageRefsDoc> read_image_refs_doc(std::string_view text) { return json::from_text<ImageRefsDoc>(text); }
std::string write_image_refs_doc(const ImageRefsDoc& doc) { return json::to_text(doc); }

}  // namespace launcher_core::news
