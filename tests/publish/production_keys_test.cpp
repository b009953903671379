// Staff prefixes, clean paths, staging-to-production keys and the payload
// reference URL rule.
#include "publish/production_keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "publish/upload_plan.hpp"
#include "refusal_outcome.hpp"

namespace production_keys_test {

namespace p = launcher_core::publish;
using publish_test::Outcome;
using publish_test::outcome_of;

// A well-formed staff prefix, used as the bound production root in the staff cases and as the
// expected head of staff production keys.
const std::string kPrefix = "staff-0123abcd";
// The one canonical production origin. A payload reference URL spelled exactly this way, followed
// by a clean path, maps to that path as its production key.
const std::string kOrigin = "https://releases.tamselgames.com";

// The cases pin both bounds of the prefix grammar. After a lower-case "staff-", 7 hex digits are
// too few, 8 and 128 are accepted and 129 are too many. Upper-case hex digits pass, but the word
// itself must be lower case, and a non-hex 'g' fails the whole prefix.
TEST(ProductionKeys, StaffPrefixGrammar) {
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"staff-0123456", false},
      {"staff-01234567", true},
      {"staff-ABCDEF01", true},
      {"Staff-01234567", false},
      {"staff-0123456g", false},
      {"staff-" + std::string(128, 'f'), true},
      {"staff-" + std::string(129, 'f'), false},
  };
  // All cases share one loop, so the streamed text names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(p::is_staff_prefix(c.text), c.expected) << c.text;
}

// Each text goes through both predicates. A clean path is relative, with no leading or trailing
// slash, no empty segment and no "." or ".." segment. A leaf must also have no slash. Names ending
// in ".json" or ".json.sig" are clean paths but not leaf names, while a space and '%', '?' and '#'
// pass both checks.
TEST(ProductionKeys, CleanPathsAndLeafNames) {
  const struct {
    const char* text;
    bool path;
    bool leaf;
  } cases[] = {
      {"client.jar", true, true},  {"a/b", true, false},
      {"", false, false},          {"/a", false, false},
      {"a/", false, false},        {"a//b", false, false},
      {".", false, false},         {"a/../b", false, false},
      {"notes.json", true, false}, {"catalog.json.sig", true, false},
      {"a b%?#", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p::is_clean_relative_path(c.text), c.path) << c.text;
    EXPECT_EQ(p::is_clean_leaf_name(c.text), c.leaf) << c.text;
  }
}

// Public staging keys lose their "staging/public/" root. Top-level documents such as the catalog
// sidecar gain a "live/" segment, while keys that already sit under a game or "live/" keep their
// path. Staff keys are re-rooted under the prefix. A staff payload must already sit under that
// same prefix segment. A prefix given with the public flavor, or missing with the staff flavor, is
// a flavor mismatch. A malformed prefix, or a key shape outside the inventory such as ".bak", gets
// its own code.
TEST(ProductionKeys, ProductionKeyFor) {
  const std::optional<std::string> none;
  const std::optional<std::string> staff = kPrefix;
  const struct {
    const char* name;
    std::optional<std::string> prefix;
    const char* flavor;
    std::string staging_key;
    Outcome expected;
  } cases[] = {
      {"public catalog sidecar", none, "public", "staging/public/catalog.json.sig",
       Outcome::gives("live/catalog.json.sig")},
      {"public manifest", none, "public", "staging/public/tamsel/live/manifest.json",
       Outcome::gives("tamsel/live/manifest.json")},
      {"public launcher manifest", none, "public", "staging/public/live/launcher/manifest.json",
       Outcome::gives("live/launcher/manifest.json")},
      {"public payload", none, "public", "staging/public/live/tamsel/1.0/client.jar",
       Outcome::gives("live/tamsel/1.0/client.jar")},
      {"staff news", staff, "staff", "staging/staff/news/tamsel.json", Outcome::gives(kPrefix + "/news/tamsel.json")},
      {"staff payload under its prefix", staff, "staff", "staging/staff/" + kPrefix + "/live/tamsel/1/a.bin",
       Outcome::gives(kPrefix + "/live/tamsel/1/a.bin")},
      {"staff payload under another prefix", staff, "staff", "staging/staff/staff-99999999/live/tamsel/1/a.bin",
       Outcome::refused("flavor-mismatch", "document flavor does not match the publication graph flavor")},
      {"staff payload without a prefix segment", staff, "staff", "staging/staff/live/tamsel/1/a.bin",
       Outcome::refused("flavor-mismatch", "document flavor does not match the publication graph flavor")},
      {"public with a prefix", staff, "public", "staging/public/catalog.json",
       Outcome::refused("flavor-mismatch", "document flavor does not match the publication graph flavor")},
      {"staff without a prefix", none, "staff", "staging/staff/catalog.json",
       Outcome::refused("flavor-mismatch", "document flavor does not match the publication graph flavor")},
      {"a bad staff prefix", std::string("staff-0123"), "staff", "staging/staff/catalog.json",
       Outcome::refused("bad-staff-prefix",
                        "publication graph invalid: staff production root is not a staff-<hex> prefix")},
      {"a shape outside the inventory", none, "public", "staging/public/catalog.json.bak",
       Outcome::refused("malformed", "publication graph invalid: plan key outside the bound inventory shape")},
  };
  // outcome_of folds success and refusal into one Outcome, so the produced key, or the code and
  // text, compare in a single expectation.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(p::production_key_for(c.prefix, c.flavor, c.staging_key)), c.expected) << c.name;
  }
}

// Three kinds of result are distinguished. The canonical origin gives the key. Other spellings of
// the same origin (upper-case host, an explicit default port 443, user info, a trailing dot in the
// host) are refused as non-canonical. URLs on any other origin, scheme or port, or text that is
// not a URL, give Outcome::none, meaning no production key and no refusal.
TEST(ProductionKeys, PayloadReferenceUrl) {
  // Refusal for a URL on the canonical origin whose path is not a clean production key.
  const Outcome unclean = Outcome::refused(
      "malformed", "publication graph invalid: payload reference URL path is not a clean production key");
  // Refusal for a different spelling of the canonical origin; its text names the one accepted
  // form.
  const Outcome non_canonical = Outcome::refused(
      "malformed",
      "publication graph invalid: payload reference URL is a non-canonical production origin spelling; use "
      "https://releases.tamselgames.com/<key>");
  const struct {
    std::string url;
    Outcome expected;
  } cases[] = {
      {kOrigin + "/live/tamsel/1.0/client.jar", Outcome::gives("live/tamsel/1.0/client.jar")},
      {"https://RELEASES.tamselgames.com/live/a", non_canonical},
      {"https://releases.tamselgames.com:443/live/a", non_canonical},
      {"https://user@releases.tamselgames.com/live/a", non_canonical},
      {"https://releases.tamselgames.com./live/a", non_canonical},
      {"https://releases.tamselgames.com:8443/live/a", Outcome::none()},
      {"http://releases.tamselgames.com/live/a", Outcome::none()},
      {"https://s3.eu-west-2.amazonaws.com/cdn.tamselgames.com/live/a", Outcome::none()},
      {"not a url", Outcome::none()},
      {kOrigin + "/live//a", unclean},
      {kOrigin + "/live/../a", unclean},
      {kOrigin + "/live/a%20b", unclean},
      {kOrigin + "/live/a?x", unclean},
      {kOrigin + "/", unclean},
  };
  // The printed URL identifies which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(p::payload_reference_production_key(c.url)), c.expected) << c.url;
  }
}

// A key may be recorded more than once, but only with the same digest and size. An identical
// repeat succeeds, and any difference is refused as a conflict.
TEST(ProductionKeys, RecordPayloadReference) {
  p::PayloadReferences references;
  ASSERT_TRUE(p::record_payload_reference(references, "live/a", "aa", 3));
  EXPECT_TRUE(p::record_payload_reference(references, "live/a", "aa", 3));
  EXPECT_EQ(outcome_of(p::record_payload_reference(references, "live/a", "aa", 4)),
            Outcome::refused("malformed",
                             "publication graph invalid: conflicting payload references for one production key"));
  // Only the case of the digest differs, yet the record is still refused, so digests are compared
  // as exact text.
  EXPECT_EQ(outcome_of(p::record_payload_reference(references, "live/a", "AA", 3)).code, "malformed");
  // Refused records leave the map untouched: there is still one entry, holding the first digest
  // and size.
  ASSERT_EQ(references.size(), 1u);
  EXPECT_EQ(references.at("live/a"), (p::PayloadReference{"aa", 3}));
}

// Of a document upload and a payload upload, only the document turns into an invalidation path,
// written with a leading slash.
TEST(ProductionKeys, OnlyDocumentsAreInvalidated) {
  const std::vector<p::UploadObject> uploads = {
      {"live/catalog.json", "application/json", std::string(p::kDocumentCacheControl), "", std::nullopt, 1},
      {"live/tamsel/1/a.bin", "application/octet-stream", std::string(p::kPayloadCacheControl), "", std::nullopt, 1},
  };
  EXPECT_EQ(p::invalidation_paths(uploads), std::vector<std::string>{"/live/catalog.json"});
}

}  // namespace production_keys_test
