// The news feed's checks, one case each: first as `parse_and_check_news_feed`
// meets them (envelope and items, unsigned), then as
// `verify_signed_news_feed` meets them (the envelope alone, on the parsed
// value, after the signature). Cases that read differently in the two show
// it: a member of the wrong record, a null counter, a schema that is no
// u32.
#include "case_helpers.hpp"
#include "document_cases.hpp"

namespace catalog_test {

using namespace cases;

// Both case lists edit this fixture text; each edit's path names a member of the news document.
std::string news_fixture() { return fixture_text("news.json"); }

namespace {

Outcome news_shape() { return malformed("news shape invalid (type at line 0 column 0)"); }

}  // namespace

// Cases for parse_and_check_news_feed, which reads the envelope and every item into typed records
// without a signature. The pairs test combines neighbouring cases and expects the earlier one to
// decide. A new case must therefore sit where its check runs, not simply at the end.
std::vector<DocumentCase> news_check_cases() {
  // The staff-token scan and the unknown-member scan come before the typed shape. After them, a
  // text schema, a schema above u32, a negative time, null items and a missing published_at all
  // fall to the one shape error. Safe-ID errors name the bare member ('id', 'game'), while URL and
  // digest errors name the full path. The last three cases show free text is scanned for URLs: a
  // foreign https host in a summary is refused, a non-ASCII host is reported in its xn-- form, and
  // text whose host the URL parser refuses passes.
  return {
      {"a staff token in a summary",
       {set_text("items[1].summary", "see staff-00ff00ff")},
       fails("staff-material-forbidden", "", "staff material is forbidden in the public graph")},
      {"a member no news record declares",
       {set("items[0].priority", "1")},
       fails("unknown-field", "items[0].priority", "document contains a field outside its schema")},
      {"an item member at the top level", {set_text("title", "Hello")}, news_shape()},
      {"an envelope member in an item", {set("items[1].sequence", "5")}, news_shape()},
      {"a schema written as text", {set_text("schema", "2")}, news_shape()},
      {"a schema beyond 32 bits", {set("schema", "4294967296")}, news_shape()},
      {"a negative issue time", {set("issued_at", "-1")}, news_shape()},
      {"items null", {set("items", "null")}, news_shape()},
      {"an item without its publication time", {removed("items[2].published_at")}, news_shape()},
      {"schema 3", {set("schema", "3")}, malformed("unsupported news schema version 3 (expected 1 or 2)")},
      {"schema 1 with a sequence",
       {set("schema", "1")},
       malformed("schema-1 news feed must not carry sequence or issued_at")},
      {"schema 2 with a null sequence",
       {set("sequence", "null")},
       malformed("schema-2 news feed requires sequence and issued_at")},
      {"purpose of another kind",
       {set_text("purpose", "news")},
       fails("wrong-purpose", "", "wrong purpose: expected 'news-feed'")},
      {"the staff flavor under the public rules",
       {set_text("flavor", "staff")},
       fails("non-public-flavor", "", "non-public flavor is never served publicly")},
      {"a game id with a space",
       {set_text("game", "tam sel")},
       fails("bad-safe-id", "game", "field 'game' violates the safe-ID grammar")},
      {"an item id with a capital",
       {set_text("items[0].id", "Launch-day")},
       fails("bad-safe-id", "id", "field 'id' violates the safe-ID grammar")},
      {"an empty item game",
       {set_text("items[0].game", "")},
       fails("bad-safe-id", "game", "field 'game' violates the safe-ID grammar")},
      {"an item kind with a dot",
       {set_text("items[0].kind", "news.flash")},
       fails("bad-safe-id", "kind", "field 'kind' violates the safe-ID grammar")},
      {"an empty title", {set_text("items[0].title", "")}, malformed("news items[0] title must be 1..512 characters")},
      {"a summary of 4097 characters",
       {set_text("items[0].summary", std::string(4097, 's'))},
       malformed("news items[0] summary exceeds 4096 characters")},
      {"an important item without expiry",
       {set_text("items[0].kind", "important")},
       fails("missing-expiry", "", "news item requires expires_at (important items and tombstones)")},
      {"an image without its digest",
       {removed("items[0].image_sha256")},
       malformed("news items[0] must carry image_url and image_sha256 together")},
      {"an image on a foreign host",
       {set_text("items[0].image_url", "https://cdn.example.net/launch.png")},
       fails("non-allowlisted-url", "items[0].image_url",
             "field 'items[0].image_url' URL host 'cdn.example.net' is outside the public-destination namespaces")},
      {"an image digest in capitals",
       {set_text("items[0].image_sha256", std::string(64, 'F'))},
       fails("bad-digest-syntax", "items[0].image_sha256",
             "field 'items[0].image_sha256' is not 64 lowercase hex characters")},
      {"a link over http",
       {set_text("items[0].link", "http://forum.example.org/t/tamsel-1-4")},
       fails("bad-url", "items[0].link", "field 'items[0].link' is not a usable public URL: URL scheme must be https")},
      {"a repeated item id", {set_text("items[1].id", "launch-day")}, malformed("duplicate news item at index 1")},
      {"a tombstone without expiry",
       {removed("items[2].expires_at")},
       fails("missing-expiry", "", "news item requires expires_at (important items and tombstones)")},
      {"a foreign URL as a summary",
       {set_text("items[1].summary", "https://cdn.example.net/notes")},
       fails("non-allowlisted-url", "items[1].summary",
             "field 'items[1].summary' URL host 'cdn.example.net' is outside the public-destination namespaces")},
      {"an emoji URL as a summary",
       {set_text("items[1].summary", "https://\xF0\x9F\x92\xA9.la/login")},
       fails("non-allowlisted-url", "items[1].summary",
             "field 'items[1].summary' URL host 'xn--ls8h.la' is outside the public-destination namespaces")},
      {"a text whose host the URL parser refuses as a summary",
       {set_text("items[1].summary", "http://1.2.3.256/login")},
       passed()},
  };
}

// Cases for verify_signed_news_feed, which after the signature reads only the envelope from the
// parsed JSON value and leaves items as raw values. Each document is signed again, so only
// envelope checks can refuse it. The same ordering rule holds for the pairs test.
std::vector<DocumentCase> news_envelope_cases() {
  // Against the whole check: an item member at the top level and an item that is a number pass,
  // because items are not read into records, yet the unknown-member scan still reaches inside
  // items. Type errors name the envelope member instead of the shape error. "2.0" counts as no
  // numeric schema, while 4294967296 reports overflow. An absent purpose is a wrong purpose. The
  // game must equal the expected game, and flavor is compared exactly, so "Public" is non-public.
  return {
      {"a member no news record declares",
       {set("items[0].priority", "1")},
       fails("unknown-field", "items[0].priority", "document contains a field outside its schema")},
      {"an item member at the top level", {set_text("title", "Hello")}, passed()},
      {"an item that is a number", {set("items[0]", "7")}, passed()},
      {"no schema", {removed("schema")}, malformed("news envelope carries no numeric schema")},
      {"a schema written as text", {set_text("schema", "2")}, malformed("news envelope carries no numeric schema")},
      {"a schema written 2.0", {set("schema", "2.0")}, malformed("news envelope carries no numeric schema")},
      {"a schema beyond 32 bits", {set("schema", "4294967296")}, malformed("news envelope schema overflows u32")},
      {"schema 3", {set("schema", "3")}, malformed("unsupported news schema version 3 (expected 1 or 2)")},
      {"a null sequence",
       {set("sequence", "null")},
       malformed("news envelope sequence must be a non-negative integer")},
      {"a negative issue time",
       {set("issued_at", "-1")},
       malformed("news envelope issued_at must be a non-negative integer")},
      {"schema 1 with a sequence",
       {set("schema", "1")},
       malformed("schema-1 news feed must not carry sequence or issued_at")},
      {"schema 2 without an issue time",
       {removed("issued_at")},
       malformed("schema-2 news feed requires sequence and issued_at")},
      {"no purpose", {removed("purpose")}, fails("wrong-purpose", "", "wrong purpose: expected 'news-feed'")},
      {"a game that is no string", {set("game", "7")}, malformed("news envelope carries no game")},
      {"a game id with a space",
       {set_text("game", "tam sel")},
       fails("bad-safe-id", "game", "field 'game' violates the safe-ID grammar")},
      {"the game of another feed",
       {set_text("game", "quon")},
       fails("identity-mismatch", "", "document identity does not match the expected game and channel")},
      {"a flavor that is no string", {set("flavor", "true")}, malformed("news envelope flavor must be a string")},
      {"the flavor in another case",
       {set_text("flavor", "Public")},
       fails("non-public-flavor", "", "non-public flavor is never served publicly")},
      {"items that are an object", {set("items", "{}")}, malformed("news envelope items must be an array")},
  };
}

}  // namespace catalog_test
