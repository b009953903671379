// The news records: what the owner writes, the client's reading of the
// answers from JSON text and the owner's reading of params from a value.
#include "protocol/news_contract.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// Pins the news records in both directions: what each writer emits exactly, how the client reads
// answer text (its messages end with a line and column), and how the owner reads params from a
// parsed value (its messages carry no position). Each table row pairs a case name with a record or
// reader, an input, and the expected text, which is either the record as its writer writes it back
// or the failure message. The whole table then goes to run. The item helper gives every NewsItem
// the same fixed fields, with empty image fields and a blank link, so rows differ only by id and
// publish time.
NewsItem item(std::string id, std::int64_t published_at) {
  return NewsItem{std::move(id), "tamsel", "important", "Patch", "Fixes", {}, {}, {}, published_at, ""};
}

TEST(NewsContract, WritersLeaveOutExactlyWhatTheTablesSay) {
  // The largest int64 publish time checks that published_at is written as its full decimal,
  // 9223372036854775807, with no loss or exponent.
  NewsItem with_image = item("n2", std::numeric_limits<std::int64_t>::max());
  with_image.image_digest = std::string(64, 'c');
  with_image.image_cache_path = "/root/news/tamsel/images/cc.png";
  with_image.link = "https://example.invalid/n2";

  // The writer rows show what is left out. An unset game or limit is still written as null, and so
  // is image_url even when digest and path are set. An absent feed_fixture, an unset fixture key,
  // and an empty image_digest or image_cache_path are omitted. A default GetNewsResponse writes
  // rendered_from_cache true and last_updated 0.
  const WriteCase cases[] = {
      written("fetch request without fixture", FetchNewsRequest{}, R"({"game":null})"),
      written("fetch request with a minimal fixture",
              FetchNewsRequest{"quon", DevNewsFixture{"/f.json", "/f.sig", {}, {}, {}}},
              R"({"game":"quon","feed_fixture":{"feed_path":"/f.json","sig_path":"/f.sig"}})"),
      written("fixture with every key", DevNewsFixture{"/f", "/s", "k", "ab", "/img"},
              R"({"feed_path":"/f","sig_path":"/s","key_id":"k","public_key_hex":"ab","image_overlay_dir":"/img"})"),
      written("fetch response", FetchNewsResponse{3, 1, 0, 1700000000},
              R"({"new":3,"images":1,"skipped":0,"last_updated":1700000000})"),
      written("get_news request without filters", GetNewsRequest{}, R"({"game":null,"limit":null})"),
      written("get_news request with a limit", GetNewsRequest{"tamsel", 2}, R"({"game":"tamsel","limit":2})"),
      written("get_important request", GetImportantRequest{}, R"({"game":null})"),
      written(
          "item without a cached image: image_url null, no digest or path", item("n1", 5),
          R"({"id":"n1","game":"tamsel","kind":"important","title":"Patch","summary":"Fixes","image_url":null,"published_at":5,"link":""})"),
      written(
          "item with a cached image at the largest time", with_image,
          R"({"id":"n2","game":"tamsel","kind":"important","title":"Patch","summary":"Fixes","image_url":null,"image_digest":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","image_cache_path":"/root/news/tamsel/images/cc.png","published_at":9223372036854775807,"link":"https://example.invalid/n2"})"),
      written("get_news response from no cache", GetNewsResponse{},
              R"({"items":[],"rendered_from_cache":true,"last_updated":0})"),
      written(
          "get_news response", GetNewsResponse{{item("b", 9), item("a", 7)}, true, 100},
          R"({"items":[{"id":"b","game":"tamsel","kind":"important","title":"Patch","summary":"Fixes","image_url":null,"published_at":9,"link":""},{"id":"a","game":"tamsel","kind":"important","title":"Patch","summary":"Fixes","image_url":null,"published_at":7,"link":""}],"rendered_from_cache":true,"last_updated":100})"),
      written(
          "get_important response", GetImportantResponse{{item("a", 7)}},
          R"({"items":[{"id":"a","game":"tamsel","kind":"important","title":"Patch","summary":"Fixes","image_url":null,"published_at":7,"link":""}]})"),
  };
  run(cases);
}

// Readers from text, the client's side; each failure message ends with the line and column where
// reading stopped.
constexpr auto FR = read<FetchNewsResponse>;
constexpr auto NR = read<GetNewsResponse>;
constexpr auto important_response = read<GetImportantResponse>;
constexpr auto NI = read<NewsItem>;

// The rendering every NewsItem read row expects back: image_url as null, the other two image keys
// omitted.
const std::string kItem =
    R"({"id":"n1","game":"g","kind":"k","title":"t","summary":"s","image_url":null,"published_at":5,"link":""})";

// Object input may omit a field that has a default, and the column points at the end, as column 41
// is the closing brace of the 41-character object missing new. Array input fills fields by
// position, and defaulted fields count toward the reported length. "[1,2]" fills new and images,
// skipped takes its default, and last_updated has no element, giving length 3 of 4. For NewsItem,
// six elements plus the two defaulted image keys give 8 of 10, but five stop at image_url, which
// has no default.
TEST(NewsContract, ClientReadsAnswersFromText) {
  // Counts are unsigned, so a new of -1 is refused while last_updated accepts -4. published_at is
  // a signed 64-bit value and is refused one above its largest. A repeated key is refused, placed
  // at column 14, just after the second "id".
  const ReadCase cases[] = {
      // FetchNewsResponse: `skipped` has a default, in the middle of the record.
      {"fetch response without skipped", FR, R"({"new":2,"images":0,"last_updated":9})",
       R"({"new":2,"images":0,"skipped":0,"last_updated":9})"},
      {"fetch response without new", FR, R"({"images":0,"skipped":0,"last_updated":9})",
       "missing field `new` at line 1 column 41"},
      {"fetch response, two elements: refused at last_updated", FR, "[1,2]",
       "invalid length 3, expected struct FetchNewsResponse with 4 elements at line 1 column 5"},
      {"fetch response, three elements", FR, "[1,2,3]",
       "invalid length 3, expected struct FetchNewsResponse with 4 elements at line 1 column 7"},
      {"fetch response, four elements", FR, "[1,2,3,-4]", R"({"new":1,"images":2,"skipped":3,"last_updated":-4})"},
      {"fetch response, negative count", FR, R"({"new":-1,"images":0,"last_updated":0})",
       "invalid value: integer `-1`, expected u64 at line 1 column 9"},

      // GetNewsResponse: `last_updated` has a default at the end.
      {"get_news without last_updated", NR, R"({"items":[],"rendered_from_cache":true})",
       R"({"items":[],"rendered_from_cache":true,"last_updated":0})"},
      {"get_news without rendered_from_cache", NR, R"({"items":[]})",
       "missing field `rendered_from_cache` at line 1 column 12"},
      {"get_news, two elements", NR, "[[],true]", R"({"items":[],"rendered_from_cache":true,"last_updated":0})"},
      {"get_news, one element", NR, "[[]]",
       "invalid length 1, expected struct GetNewsResponse with 3 elements at line 1 column 4"},
      {"get_news, items null", NR, R"({"items":null,"rendered_from_cache":true})",
       "invalid type: null, expected a sequence at line 1 column 13"},
      {"get_news, an item that is no record", NR, R"({"items":[true],"rendered_from_cache":true})",
       "invalid type: boolean `true`, expected struct NewsItem at line 1 column 14"},
      {"get_important, no elements", important_response, "[]",
       "invalid length 0, expected struct GetImportantResponse with 1 element at line 1 column 2"},
      {"get_important, one item in array form", important_response, R"([[["n1","g","k","t","s",null,null,null,5,""]]])",
       R"({"items":[{"id":"n1","game":"g","kind":"k","title":"t","summary":"s","image_url":null,"published_at":5,"link":""}]})"},

      // NewsItem: the two image keys may be missing; image_url must keep its element.
      {"item with the image keys null", NI,
       R"({"id":"n1","game":"g","kind":"k","title":"t","summary":"s","image_url":null,"image_digest":null,"image_cache_path":null,"published_at":5,"link":""})",
       kItem},
      {"item without any image key", NI,
       R"({"id":"n1","game":"g","kind":"k","title":"t","summary":"s","published_at":5,"link":""})", kItem},
      {"item with link null", NI,
       R"({"id":"n1","game":"g","kind":"k","title":"t","summary":"s","published_at":5,"link":null})",
       "invalid type: null, expected a string at line 1 column 87"},
      {"item without link", NI, R"({"id":"n1","game":"g","kind":"k","title":"t","summary":"s","published_at":5})",
       "missing field `link` at line 1 column 76"},
      {"item, six elements: refused at published_at", NI, R"(["n1","g","k","t","s",null])",
       "invalid length 8, expected struct NewsItem with 10 elements at line 1 column 27"},
      {"item, five elements: image_url has no default", NI, R"(["n1","g","k","t","s"])",
       "invalid length 5, expected struct NewsItem with 10 elements at line 1 column 22"},
      {"item, ten elements", NI, R"(["n1","g","k","t","s",null,"d","/p",5,""])",
       R"({"id":"n1","game":"g","kind":"k","title":"t","summary":"s","image_url":null,"image_digest":"d","image_cache_path":"/p","published_at":5,"link":""})"},
      {"item, published_at above the signed range", NI,
       R"({"id":"n1","game":"g","kind":"k","title":"t","summary":"s","published_at":9223372036854775808,"link":""})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 93"},
      {"item, repeated id", NI, R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
  };
  run(cases);
}

// Readers from an already parsed value, the owner's side for params; their messages carry no line
// or column.
constexpr auto FQ = read<FetchNewsRequest, From::value>;
constexpr auto DF = read<DevNewsFixture, From::value>;
constexpr auto NQ = read<GetNewsRequest, From::value>;
constexpr auto important_request = read<GetImportantRequest, From::value>;

// Object and array forms differ here. An empty object reads as a FetchNewsRequest with game null,
// but an empty array is refused. GetNewsRequest needs both elements in array form, so "[null]"
// fails where "[null,0]" reads. Too many elements report "expected fewer elements" rather than a
// count, and a null feed_fixture reads as absent.
TEST(NewsContract, OwnerReadsParamsFromAValue) {
  // Reading checks shape only: a fixture with no game and a game id containing a slash both read,
  // and their case names leave refusing them to the handler.
  const ReadCase cases[] = {
      {"fixture without sig_path", DF, R"({"feed_path":"/f"})", "missing field `sig_path`"},
      {"fixture without both paths", DF, R"({"key_id":"k"})", "missing field `feed_path`"},
      {"fixture, two elements", DF, R"(["/f","/s"])", R"({"feed_path":"/f","sig_path":"/s"})"},
      {"fixture, four elements", DF, R"(["/f","/s","k",null])", R"({"feed_path":"/f","sig_path":"/s","key_id":"k"})"},
      {"fixture, one element", DF, R"(["/f"])", "invalid length 1, expected struct DevNewsFixture with 5 elements"},
      {"fixture, six elements", DF, R"(["/f","/s",null,null,null,1])",
       "invalid length 6, expected fewer elements in array"},
      {"fetch request from an empty object", FQ, "{}", R"({"game":null})"},
      {"fetch request, fixture null", FQ, R"({"game":"tamsel","feed_fixture":null})", R"({"game":"tamsel"})"},
      {"fetch request, one element", FQ, "[null]", R"({"game":null})"},
      {"fetch request, no elements", FQ, "[]", "invalid length 0, expected struct FetchNewsRequest with 2 elements"},
      {"fetch request, fixture without game reads (the handler refuses it)", FQ, R"([null,["/f","/s"]])",
       R"({"game":null,"feed_fixture":{"feed_path":"/f","sig_path":"/s"}})"},
      {"get_news request, one element", NQ, "[null]",
       "invalid length 1, expected struct GetNewsRequest with 2 elements"},
      {"get_news request, two elements", NQ, "[null,0]", R"({"game":null,"limit":0})"},
      {"get_news request, negative limit", NQ, R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {"get_important request, no elements", important_request, "[]",
       "invalid length 0, expected struct GetImportantRequest with 1 element"},
      {"get_important request, two elements", important_request, "[null,null]",
       "invalid length 2, expected fewer elements in array"},
      {"get_important request, unsafe game reads (the handler refuses it)", important_request, R"({"game":"a/b"})",
       R"({"game":"a/b"})"},
  };
  run(cases);
}

}  // namespace
