// The field tables of staff documents, the news sequence, delegation,
// catalog channels and the staging of one signed document.
#include "publish/staff_checks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto/sha256.hpp"
#include "json/json.hpp"
#include "publish/document_staging.hpp"
#include "refusal_outcome.hpp"

namespace staff_checks_test {

namespace p = launcher_core::publish;
namespace j = launcher_core::json;
using publish_test::Outcome;
using publish_test::outcome_of;

// Staff documents count as expired when not_after is at or below this value: 1000 is expired and
// 1001 passes.
constexpr std::uint64_t kNow = 1000;

// A staff manifest of tamsel/live with `member` replaced (or removed when
// `value` is empty).
std::string staff_doc(const std::string& base, const std::string& member, const std::string& value) {
  // Rebuilds the object member by member so that key order is kept. The named member is replaced
  // in place, dropped when value is empty, or appended at the end when it was absent.
  auto doc = j::from_text<j::Value>(base);
  j::Object& object = *doc->if_object();
  j::Object edited;
  for (const auto& m : object) {
    if (m.key != member) {
      edited.append(m.key, m.value);
    } else if (!value.empty()) {
      edited.append(m.key, *j::from_text<j::Value>(value));
    }
  }
  if (!object.find(member) && !value.empty()) edited.append(member, *j::from_text<j::Value>(value));
  return j::to_text(j::Value(std::move(edited)));
}

// Baseline documents that pass every check for tamsel/live, key k1 and time kNow.
const std::string kManifest =
    R"({"purpose":"game-manifest","flavor":"staff","game":"tamsel","channel":"live","key_id":"k1","not_after":2000})";
const std::string kLauncher =
    R"({"purpose":"launcher-release","flavor":"staff","channel":"live","key_id":"k1","not_after":2000})";

// The first row leaves the baseline unchanged and must pass. A non-string purpose counts as
// missing, and the purpose comparison is case-sensitive. A removed key_id is a trust mismatch
// rather than a missing field. A string or negative not_after is reported as missing.
TEST(StaffChecks, ManifestTable) {
  const Outcome missing = Outcome::other("malformed", "staff manifest field missing");
  const struct {
    const char* member;
    const char* value;  // "" removes the member
    Outcome expected;
  } cases[] = {
      {"key_id", "\"k1\"", Outcome::passed()},
      {"purpose", "", missing},
      {"purpose", "7", missing},
      {"purpose", "\"Game-Manifest\"", Outcome::other("wrong-purpose", "staff manifest purpose")},
      {"flavor", "", missing},
      {"flavor", "\"public\"", Outcome::other("non-public-flavor", "staff graph manifest must bind the staff flavor")},
      {"game", "\"quon\"", Outcome::other("identity-mismatch", "staff manifest identity")},
      {"channel", "", missing},
      {"channel", "\"beta\"", Outcome::other("identity-mismatch", "staff manifest identity")},
      {"key_id", "", Outcome::other("bad-sidecar", "manifest key identity does not match the publisher trust")},
      {"not_after", "\"2000\"", Outcome::other("malformed", "staff manifest not_after missing")},
      {"not_after", "-1", Outcome::other("malformed", "staff manifest not_after missing")},
      {"not_after", "1000", Outcome::other("expired", "staff manifest expired")},
      {"not_after", "1001", Outcome::passed()},
  };
  for (const auto& c : cases) {
    const std::string doc = staff_doc(kManifest, c.member, c.value);
    EXPECT_EQ(outcome_of(p::check_staff_manifest(doc, "tamsel", "live", "k1", kNow)), c.expected)
        << c.member << "=" << c.value;
  }
  // Text that does not parse is reported as malformed before any field is examined.
  EXPECT_EQ(outcome_of(p::check_staff_manifest("[", "tamsel", "live", "k1", kNow)),
            Outcome::other("malformed", "staff manifest is not JSON"));
}

// Here a null channel counts as missing, and a not_after of 999 (below kNow) is expired.
TEST(StaffChecks, LauncherReleaseTable) {
  const Outcome missing = Outcome::other("malformed", "staff launcher release field missing");
  const struct {
    const char* member;
    const char* value;
    Outcome expected;
  } cases[] = {
      {"key_id", "\"k1\"", Outcome::passed()},
      {"purpose", "", missing},
      {"purpose", "\"catalog\"", Outcome::other("wrong-purpose", "staff launcher release purpose")},
      {"flavor", "\"public\"",
       Outcome::other("non-public-flavor", "staff graph launcher release must bind the staff flavor")},
      {"channel", "null", missing},
      {"channel", "\"beta\"", Outcome::other("identity-mismatch", "staff launcher release channel")},
      {"key_id", "\"k2\"",
       Outcome::other("bad-sidecar", "launcher release key identity does not match the publisher trust")},
      {"not_after", "\"2000\"", Outcome::other("malformed", "staff launcher release not_after missing")},
      {"not_after", "999", Outcome::other("expired", "staff launcher release expired")},
  };
  for (const auto& c : cases) {
    const std::string doc = staff_doc(kLauncher, c.member, c.value);
    EXPECT_EQ(outcome_of(p::check_staff_launcher_release(doc, "live", "k1", kNow)), c.expected)
        << c.member << "=" << c.value;
  }
  EXPECT_EQ(outcome_of(p::check_staff_launcher_release("x", "live", "k1", kNow)),
            Outcome::other("malformed", "staff launcher release is not JSON"));
}

// Only an integer schema of exactly 2 is accepted, so 2.0 fails. sequence must be a non-negative
// integer, with 0 allowed, and issued_at must be an integer. Every failure gives the same outcome.
TEST(StaffChecks, NewsSequence) {
  const Outcome missing = Outcome::other("news-sequence-missing", "news feed sequence");
  const struct {
    const char* feed;
    Outcome expected;
  } cases[] = {
      {R"({"schema":2,"sequence":0,"issued_at":5})", Outcome::passed()},
      {R"({"schema":1,"sequence":3,"issued_at":5})", missing},
      {R"({"schema":2.0,"sequence":3,"issued_at":5})", missing},
      {R"({"schema":2,"issued_at":5})", missing},
      {R"({"schema":2,"sequence":-3,"issued_at":5})", missing},
      {R"({"schema":2,"sequence":3,"issued_at":5.5})", missing},
      {R"({"schema":2,"sequence":"3","issued_at":5})", missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(p::check_news_sequence(*j::from_text<j::Value>(c.feed))), c.expected) << c.feed;
  }
}

// Only an object under news.signing_key delegates. Null, an absent key, a null news member and
// text that is not JSON all do not. The quon entry's signing_key of 1 must not affect the answer
// for tamsel.
TEST(StaffChecks, NewsDelegation) {
  const struct {
    const char* manifest;
    bool delegates;
  } cases[] = {
      {R"({"news":{"signing_key":null}})", false},
      {R"({"news":{"signing_key":{"key_id":"n"}}})", true},
      {R"({"news":{}})", false},
      {R"({"news":null})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // Inputs are keyed by game and channel. Each entry pairs the manifest text with an empty
    // string.
    const p::ManifestInputs manifests{{{"tamsel", "live"}, {c.manifest, ""}},
                                      {{"quon", "live"}, {R"({"news":{"signing_key":1}})", ""}}};
    EXPECT_EQ(p::game_delegates_news(manifests, "tamsel"), c.delegates) << c.manifest;
  }
}

TEST(StaffChecks, NewsDescriptorReading) {
  // A manifest without news gives an empty result, while an explicit null gives a present null
  // value. Converting that null yields no descriptor.
  EXPECT_FALSE(p::manifest_news_value(*j::from_text<j::Value>("{}")));
  EXPECT_EQ(p::manifest_news_value(*j::from_text<j::Value>(R"({"news":null})")), j::Value());
  EXPECT_FALSE(p::manifest_news_from_value(j::Value()));
  auto news = p::manifest_news_from_value(*j::from_text<j::Value>(R"({"feed_url":"u","authority_epoch":2})"));
  ASSERT_TRUE(news);
  EXPECT_EQ(news->feed_url, "u");
  EXPECT_EQ(news->authority_epoch, 2u);
}

// Channels come back de-duplicated and sorted. Entries without a channel are ignored, and a
// non-array games member gives an empty list rather than an error. Entries whose game is not a
// string are dropped from the target pairs.
TEST(StaffChecks, Channels) {
  auto channels = p::catalog_channels(
      R"({"games":[{"game":"a","channel":"live"},{"game":"b","channel":"beta"},{"game":"c","channel":"live"},{"game":"d"}]})");
  ASSERT_TRUE(channels);
  EXPECT_EQ(*channels, (std::vector<std::string>{"beta", "live"}));
  EXPECT_EQ(*p::catalog_channels(R"({"games":5})"), std::vector<std::string>{});
  EXPECT_EQ(outcome_of(p::catalog_channels("{")), Outcome::other("malformed", "catalog is not JSON"));
  EXPECT_EQ(p::target_channels({{"a", "live"}, {"b", "beta"}, {"c", "live"}}),
            (std::vector<std::string>{"beta", "live"}));
  const auto pairs =
      p::catalog_target_pairs(*j::from_text<j::Value>(R"([{"game":"a","channel":"live"},{"game":1,"channel":"x"}])"));
  EXPECT_EQ(pairs, (std::set<p::GameChannel>{{"a", "live"}}));
}

// A signed document stages as two objects: the document, carrying a signature record (key id,
// signature, SHA-256 of the sidecar text, context) and the sidecar, followed by the sidecar itself
// as JSON at the same key with ".sig" appended.
TEST(DocumentStaging, ADocumentAndItsSidecar) {
  const std::string context = "tamsel-catalog-v1";
  const std::string sidecar =
      R"({"algorithm":"ed25519-sha256","key_id":"k1","context":"tamsel-catalog-v1","signature":")" +
      std::string(128, 'a') + R"("})";
  std::vector<p::StagedObject> staged;
  ASSERT_TRUE(p::stage_signed_document("k1", staged, "staging/public/catalog.json", {"{}", sidecar}, context));
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(staged[0].key, "staging/public/catalog.json");
  EXPECT_EQ(staged[0].signature_record,
            (p::PlanObjectSignature{"k1", std::string(128, 'a'), launcher_core::crypto::sha256_hex(sidecar), context}));
  EXPECT_EQ(staged[0].sidecar, sidecar);
  EXPECT_EQ(staged[1].key, "staging/public/catalog.json.sig");
  EXPECT_EQ(staged[1].bytes, sidecar);
  EXPECT_EQ(staged[1].content_type, "application/json");
  EXPECT_FALSE(staged[1].signature_record);
  EXPECT_FALSE(staged[1].sidecar);

  // A different key id or context is refused with the same message, and nothing is appended, so
  // the count stays at 2.
  EXPECT_EQ(outcome_of(p::stage_signed_document("k2", staged, "x", {"{}", sidecar}, context)),
            Outcome::other("bad-sidecar", "staged sidecar role binding"));
  EXPECT_EQ(outcome_of(p::stage_signed_document("k1", staged, "x", {"{}", sidecar}, "tamsel-news-v1")),
            Outcome::other("bad-sidecar", "staged sidecar role binding"));
  EXPECT_EQ(staged.size(), 2u);
}

}  // namespace staff_checks_test
