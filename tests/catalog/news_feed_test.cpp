// A news feed signed by openssl passes `verify_signed_news_feed` and, read
// whole, `parse_and_check_news_feed`; each mutation is refused by the check
// it breaks in the operation that makes that check; and the item rules
// hold case by case.
#include <gtest/gtest.h>

#include "case_runner.hpp"
#include "catalog/news_verify.hpp"
#include "crypto/sha256.hpp"
#include "openssl_signer.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;

namespace crypto = launcher_core::crypto;
namespace j = launcher_core::json;

// Lets the case runner drive the unsigned whole check. The expectation is ignored, and the public
// rules always apply.
Outcome check_feed(const std::string& document, const c::VerifyExpectation&) {
  return outcome_of(c::parse_and_check_news_feed(document, c::StaffFlag::clear));
}

// Signs each document under the news role with the default key id. It then verifies it expecting
// game "tamsel" under the public rules, so a mutation meets only envelope checks.
struct EnvelopeVerifier {
  OpensslSigner signer;
  Outcome operator()(const std::string& document, const c::VerifyExpectation&) const {
    return outcome_of(c::verify_signed_news_feed(document, signer.sidecar(c::SigningRole::news, document),
                                                 signer.public_key_hex(), kFixtureKeyId, "tamsel",
                                                 c::StaffFlag::clear));
  }
};

TEST(NewsFeed, TheFixtureSignedByOpensslVerifiesWithItsItemsUnread) {
  const OpensslSigner signer;
  const std::string document = news_fixture();
  auto feed = c::verify_signed_news_feed(document, signer.sidecar(c::SigningRole::news, document),
                                         signer.public_key_hex(), kFixtureKeyId, "tamsel", c::StaffFlag::clear);
  ASSERT_EQ(outcome_of(feed), passed());
  EXPECT_EQ(feed->sequence, 12u);
  EXPECT_EQ(feed->issued_at, 1799990000u);
  EXPECT_EQ(feed->game, "tamsel");
  EXPECT_EQ(feed->flavor, "public");
  // The digest is the hex SHA-256 of the exact signed text, not of any re-serialized form.
  EXPECT_EQ(feed->digest, crypto::sha256_hex(document));
  EXPECT_EQ(feed->authority_epoch, 0u);
  ASSERT_EQ(feed->items.size(), 3u);
  // Signed verification leaves items as raw JSON values, so a member is found by name. A null
  // result means it is absent.
  const j::Value* id = feed->items[1].find("id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, j::Value("maintenance"));
}

TEST(NewsFeed, TheFixtureReadWholeKeepsItsItemsInOrder) {
  auto feed = c::parse_and_check_news_feed(news_fixture(), c::StaffFlag::clear);
  ASSERT_EQ(outcome_of(feed), passed());
  // The whole read yields typed items in document order; the fixture is schema 2.
  EXPECT_EQ(feed->schema, 2u);
  ASSERT_EQ(feed->items.size(), 3u);
  EXPECT_EQ(feed->items[0].link, "https://forum.example.org/t/tamsel-1-4");
  EXPECT_FALSE(feed->items[1].retracted);
  EXPECT_EQ(feed->items[1].expires_at, 1800090000u);
  // The retracted item belongs to another game, quon, and the whole check still accepts it.
  EXPECT_TRUE(feed->items[2].retracted);
  EXPECT_EQ(feed->items[2].game, "quon");
}

// The expectation is empty because check_feed ignores it.
TEST(NewsFeed, EachMutationIsRefusedByTheWholeCheck) {
  expect_cases(news_fixture(), news_check_cases(), {}, check_feed);
}

TEST(NewsFeed, OfTwoBrokenChecksTheEarlierDecidesInTheWholeCheck) {
  expect_cases(news_fixture(), adjacent_pairs(news_check_cases()), {}, check_feed);
}

TEST(NewsFeed, EachEnvelopeMutationIsRefusedByTheSignedVerification) {
  expect_cases(news_fixture(), news_envelope_cases(), {}, EnvelopeVerifier{});
}

TEST(NewsFeed, OfTwoBrokenEnvelopeChecksTheEarlierDecides) {
  expect_cases(news_fixture(), adjacent_pairs(news_envelope_cases()), {}, EnvelopeVerifier{});
}

TEST(NewsFeed, SchemaOneAndTheFlavorRulesInBothOperations) {
  const EnvelopeVerifier signed_check;
  // Schema 1 forbids the counters, so both are removed rather than left in place.
  const std::string schema1 =
      document_edit::edited(news_fixture(), {{"schema", "1"}, {"sequence", std::nullopt}, {"issued_at", std::nullopt}});
  const std::string no_flavor = document_edit::edited(news_fixture(), {{"flavor", std::nullopt}});
  const std::string staff = document_edit::edited(news_fixture(), {{"flavor", R"("staff")"}});
  const Outcome non_public = fails("non-public-flavor", "", "non-public flavor is never served publicly");
  // Each document goes through both operations: checked is the whole check's outcome and verified
  // is the signed one's. A null sequence under schema 1 passes the whole check but not the
  // envelope, which demands an integer wherever the member appears. A missing flavor counts as
  // public. The whole check accepts the feed written as an array of its fields, while the envelope
  // needs an object with a numeric schema.
  const struct {
    const char* name;
    std::string document;
    c::StaffFlag rules;
    Outcome checked;
    Outcome verified;
  } cases[] = {
      {"schema 1 without counters", schema1, c::StaffFlag::clear, passed(), passed()},
      {"schema 1 with a null sequence", document_edit::edited(schema1, {{"sequence", "null"}}), c::StaffFlag::clear,
       passed(), malformed("news envelope sequence must be a non-negative integer")},
      {"schema 2 with both counters 0", document_edit::edited(news_fixture(), {{"sequence", "0"}, {"issued_at", "0"}}),
       c::StaffFlag::clear, passed(), passed()},
      {"no flavor under the public rules", no_flavor, c::StaffFlag::clear, passed(), passed()},
      {"no flavor under the staff rules", no_flavor, c::StaffFlag::set, non_public, non_public},
      {"the staff flavor under the staff rules", staff, c::StaffFlag::set, passed(), passed()},
      {"the public flavor under the staff rules", news_fixture(), c::StaffFlag::set, non_public, non_public},
      {"the feed as an array of its fields",
       R"([2,"news-feed","tamsel","public",1,2,[["a","tamsel","k","T","",null,null,null,5]]])", c::StaffFlag::clear,
       passed(), malformed("news envelope carries no numeric schema")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome_of(c::parse_and_check_news_feed(k.document, k.rules)), k.checked);
    // The document is signed afresh for each case, so the signature always holds and only the
    // checks decide.
    EXPECT_EQ(
        outcome_of(c::verify_signed_news_feed(k.document, signed_check.signer.sidecar(c::SigningRole::news, k.document),
                                              signed_check.signer.public_key_hex(), kFixtureKeyId, "tamsel", k.rules)),
        k.verified);
  }
}

// One item of an otherwise valid feed, checked whole; the feed bears the
// flavor the rules demand.
Outcome item_outcome(const std::string& item, c::StaffFlag rules = c::StaffFlag::clear) {
  // The staff rules demand the staff flavor and an absent flavor reads as public, so only the
  // staff case writes a flavor.
  const std::string flavor = rules == c::StaffFlag::set ? R"("flavor":"staff",)" : "";
  // Schema 1 lets the wrapper omit sequence and issued_at.
  const std::string document =
      R"({"schema":1,"purpose":"news-feed",)" + flavor + R"("game":"tamsel","items":[)" + item + "]}";
  return outcome_of(c::parse_and_check_news_feed(document, rules));
}

std::string item_with(const std::string& members) {
  // Supplies every required member except title, which callers add. Some callers also repeat kind
  // or game; their outcomes show that the later occurrence takes effect.
  return R"({"id":"a","game":"tamsel","kind":"note","summary":"","published_at":1,)" + members + "}";
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(NewsFeed, TitlesAndSummariesAreCountedInUnicodeScalarValues) {
  const std::string four_bytes = "\xF0\x9F\x93\xB0";  // U+1F4F0, four bytes in UTF-8
  const struct {
    const char* name;
    std::string item;
    Outcome expected;
  } cases[] = {
      {"512 characters of four bytes each", item_with(R"("title":")" + repeat(four_bytes, 512) + "\""), passed()},
      {"513 characters of four bytes each", item_with(R"("title":")" + repeat(four_bytes, 513) + "\""),
       malformed("news items[0] title must be 1..512 characters")},
      {"513 ASCII characters", item_with(R"("title":")" + repeat("t", 513) + "\""),
       malformed("news items[0] title must be 1..512 characters")},
      {"an empty title", item_with(R"("title":"")"), malformed("news items[0] title must be 1..512 characters")},
      {"one escaped character", item_with(R"("title":"\u00e9")"), passed()},
      {"a summary of 4096 two-byte characters",
       R"({"id":"a","game":"tamsel","kind":"note","title":"t","published_at":1,"summary":")" +
           repeat("\xC3\xA9", 4096) + "\"}",
       passed()},
      {"a summary of 4097 characters",
       R"({"id":"a","game":"tamsel","kind":"note","title":"t","published_at":1,"summary":")" + repeat("s", 4097) +
           "\"}",
       malformed("news items[0] summary exceeds 4096 characters")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(item_outcome(k.item), k.expected);
  }
  // One-, two-, three- and four-byte sequences, ten bytes in all, count as four values.
  EXPECT_EQ(c::count_scalar_values("a\xC3\xA9\xE2\x82\xAC" + four_bytes), 4u);
}

TEST(NewsFeed, TheItemRules) {
  // An image on the releases host with a lowercase digest, which the public rules accept.
  const std::string image =
      R"("image_url":"https://releases.tamselgames.com/news/i.png","image_sha256":")" + std::string(64, 'a') + "\"";
  const Outcome missing_expiry =
      fails("missing-expiry", "", "news item requires expires_at (important items and tombstones)");
  // An expiry long past still passes, because expiry is required, not compared with a clock. The
  // kind must equal "important" exactly, and a tombstone needs an expiry whatever its kind. The
  // staff rules drop the URL rules but keep the digest syntax. A link may name any https host,
  // while image_url is confined to the public-destination namespaces. An array item still has its
  // link scanned, and the error names the path items[0][7].
  const struct {
    const char* name;
    std::string item;
    c::StaffFlag rules;
    Outcome expected;
  } cases[] = {
      {"an important item with an expiry long past", item_with(R"("title":"t","kind":"important","expires_at":2)"),
       c::StaffFlag::clear, passed()},
      {"an important item without expiry", item_with(R"("title":"t","kind":"important")"), c::StaffFlag::clear,
       missing_expiry},
      {"a kind that only begins with important", item_with(R"("title":"t","kind":"important-ish")"),
       c::StaffFlag::clear, passed()},
      {"a tombstone of any kind without expiry", item_with(R"("title":"t","retracted":true)"), c::StaffFlag::clear,
       missing_expiry},
      {"an image with its digest", item_with(R"("title":"t",)" + image), c::StaffFlag::clear, passed()},
      {"a digest without its image", item_with(R"("title":"t","image_sha256":")" + std::string(64, 'a') + "\""),
       c::StaffFlag::clear, malformed("news items[0] must carry image_url and image_sha256 together")},
      {"an image over http under the staff rules",
       item_with(R"("title":"t","image_url":"http://x.internal/i.png","image_sha256":")" + std::string(64, 'a') + "\""),
       c::StaffFlag::set, passed()},
      {"an image digest in capitals under the staff rules",
       item_with(R"("title":"t","image_url":"http://x.internal/i.png","image_sha256":")" + std::string(64, 'A') + "\""),
       c::StaffFlag::set,
       fails("bad-digest-syntax", "items[0].image_sha256",
             "field 'items[0].image_sha256' is not 64 lowercase hex characters")},
      {"a link to any https host", item_with(R"("title":"t","link":"https://cdn.example.net/post")"),
       c::StaffFlag::clear, passed()},
      {"the same URL as an image",
       item_with(R"("title":"t","image_url":"https://cdn.example.net/post","image_sha256":")" + std::string(64, 'a') +
                 "\""),
       c::StaffFlag::clear,
       fails("non-allowlisted-url", "items[0].image_url",
             "field 'items[0].image_url' URL host 'cdn.example.net' is outside the public-destination namespaces")},
      {"a link over http under the staff rules", item_with(R"("title":"t","link":"http://forum.internal/p")"),
       c::StaffFlag::set, passed()},
      {"an item of another game", item_with(R"("title":"t","game":"quon")"), c::StaffFlag::clear, passed()},
      {"an item as an array keeps its link under the scan",
       R"(["a","tamsel","note","t","",null,null,"https://cdn.example.net/post",1])", c::StaffFlag::clear,
       fails("non-allowlisted-url", "items[0][7]",
             "field 'items[0][7]' URL host 'cdn.example.net' is outside the public-destination namespaces")},
      {"an item array without its publication time", R"(["a","tamsel","note","t",""])", c::StaffFlag::clear,
       malformed("news shape invalid (type at line 0 column 0)")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(item_outcome(k.item, k.rules), k.expected);
  }
}

TEST(NewsFeed, TwoItemsOfOneIdNameTheLaterIndex) {
  const std::string item = item_with(R"("title":"t")");
  const std::string other = R"({"id":"b","game":"tamsel","kind":"note","title":"t","summary":"","published_at":1})";
  // Ids run a, b, b, a. The first repeat met is b at index 2, before a at index 3, so the error
  // names index 2.
  EXPECT_EQ(item_outcome(item + "," + other + "," + other + "," + item), malformed("duplicate news item at index 2"));
}

TEST(NewsFeed, AnItemIsWrittenWithAbsentValuesLeftOut) {
  // The three empty optionals are image_url, image_sha256 and link, matching the written order.
  // Absent optionals are left out, but retracted is written even when false.
  c::NewsPublishItem item{"a", "tamsel", "note", "Title", "", {}, {}, {}, 5, {}, false};
  EXPECT_EQ(
      j::to_text(c::serialize_news_publish_item_value(item)),
      R"({"id":"a","game":"tamsel","kind":"note","title":"Title","summary":"","published_at":5,"retracted":false})");
  item.image_url = "https://releases.tamselgames.com/news/i.png";
  item.image_sha256 = std::string(64, 'a');
  item.link = "https://x.example/p";
  item.expires_at = 9;
  item.retracted = true;
  const j::Value written = c::serialize_news_publish_item_value(item);
  EXPECT_EQ(j::to_text(written),
            R"({"id":"a","game":"tamsel","kind":"note","title":"Title","summary":"","image_url":"https://releases.)"
            R"(tamselgames.com/news/i.png","image_sha256":")" +
                std::string(64, 'a') +
                R"(","link":"https://x.example/p","published_at":5,"expires_at":9,"retracted":true})");
  // Reading the written value back must yield an item equal to the one serialized.
  auto back = c::deserialize_news_publish_item_value(written);
  // On failure the error's display text is printed.
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, item);
}

}  // namespace
}  // namespace catalog_test
