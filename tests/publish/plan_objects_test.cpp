// Staging key classification, the debug text of a kind, payload reference
// collection and the publisher's sidecar check.
#include "publish/plan_objects.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/openssl_signer.hpp"
#include "refusal_outcome.hpp"

namespace plan_objects_test {

namespace p = launcher_core::publish;
namespace c = launcher_core::catalog;
using publish_test::Outcome;
using publish_test::outcome_of;

// A staff segment is 'staff-' followed by eight characters. The seven-character row below shows
// that the length is part of the rule.
const std::string kStaff = "staff-0123abcd";
const std::string kOrigin = "https://releases.tamselgames.com";

// Folds both results into Outcome so a row can expect either a kind's debug text or a refusal. A
// refusal goes through refused_as, a success through plan_object_kind_debug.
Outcome classified(std::string_view root, std::string_view key) {
  auto kind = p::classify_plan_key(root, key);
  if (!kind) return publish_test::refused_as(kind.error());
  return Outcome::gives(p::plan_object_kind_debug(*kind));
}

TEST(ClassifyPlanKey, Table) {
  // Every key outside the accepted shapes gets this refusal, which differs from the
  // flavor-mismatch refusal for a key under another root.
  const Outcome shape = Outcome::other("malformed", "plan key outside the bound inventory shape");
  const struct {
    const char* root;
    std::string key;
    Outcome expected;
  } cases[] = {
      {"staging/public/", "staging/public/catalog.json", Outcome::gives("Catalog")},
      {"staging/public/", "staging/public/news/quon.json", Outcome::gives("News { game: \"quon\" }")},
      {"staging/public/", "staging/public/tamsel/live/manifest.json",
       Outcome::gives("Manifest { game: \"tamsel\", channel: \"live\" }")},
      {"staging/public/", "staging/public/live/launcher/manifest.json",
       Outcome::gives("LauncherManifest { channel: \"live\" }")},
      {"staging/public/", "staging/public/live/tamsel/1.2.0/client.jar",
       Outcome::gives("Payload { path: \"live/tamsel/1.2.0/client.jar\" }")},
      {"staging/public/", "staging/public/live/launcher/setup.exe",
       Outcome::gives("Payload { path: \"live/launcher/setup.exe\" }")},
      {"staging/public/", "staging/staff/news/quon.json",
       Outcome::other("flavor-mismatch", "plan object outside the bound flavor prefix")},
      {"staging/staff/", "staging/staff/" + kStaff + "/live/tamsel/1.2.0/client.jar",
       Outcome::gives("Payload { path: \"" + kStaff + "/live/tamsel/1.2.0/client.jar\" }")},
      {"staging/staff/", "staging/staff/" + kStaff + "/tamsel/live/manifest.json", shape},
      {"staging/staff/", "staging/staff/" + kStaff + "/live/launcher/manifest.json", shape},
      {"staging/public/", "staging/public/" + kStaff + "/live/tamsel/1.2.0/client.jar", shape},
      // Seven digits make no staff segment: five segments then.
      {"staging/staff/", "staging/staff/staff-0123abc/live/tamsel/1.2.0/client.jar", shape},
      {"staging/staff/", "staging/staff/staff-0123abc/tamsel/1/a.bin",
       Outcome::gives("Payload { path: \"staff-0123abc/tamsel/1/a.bin\" }")},
      {"staging/public/", "staging/public/news/.json", shape},
      {"staging/public/", "staging/public/news/a/b.json", shape},
      {"staging/public/", "staging/public/catalog.json.bak", shape},
      {"staging/public/", "staging/public/live/tamsel/1.2.0/notes.json", shape},
      {"staging/public/", "staging/public/live/tamsel/1.2.0/a.sig", shape},
      {"staging/public/", "staging/public/live//1.2.0/a.bin", shape},
      {"staging/public/", "staging/public/live/./1.2.0/a.bin", shape},
      {"staging/public/", "staging/public/live/../1.2.0/a.bin", shape},
      {"staging/public/", "staging/public/tamsel/launcher/manifest.json",
       Outcome::gives("LauncherManifest { channel: \"tamsel\" }")},
      {"staging/public/", "staging/public/news/q\"\\\n.json", Outcome::gives("News { game: \"q\\\"\\\\\\n\" }")},
  };
  for (const auto& c : cases) EXPECT_EQ(classified(c.root, c.key), c.expected) << c.key;
}

// Wraps the given artifacts in a single platform. An empty string gives a manifest with no payload
// references.
std::string manifest_with(const std::string& artifacts) {
  return R"({"platforms":[{"artifacts":[)" + artifacts + "]}]}";
}

// sha and size are spliced in raw, so a caller adds the quotes for a JSON string. An unquoted 5
// makes sha256 a number, which the collector reports as missing.
std::string artifact(const std::string& url, const std::string& sha, const std::string& size) {
  return R"({"url":")" + url + R"(","sha256":)" + sha + R"(,"size":)" + size + "}";
}

TEST(CollectPayloadReferences, Table) {
  const std::string good = kOrigin + "/live/tamsel/1.0/a.bin";
  // References on other origins are skipped without looking at their fields, while a case-variant
  // spelling of the production origin is refused. A staff segment before the channel stays in the
  // key but is ignored for the shape check. sha256 may be empty but must be a string. size must be
  // a non-negative integer, so 12.0 and -1 are refused. Identical duplicates collapse to one
  // entry; differing ones for the same key are refused. A launcher release lists url, sha256 and
  // size directly in each platform.
  const struct {
    const char* name;
    std::string manifest;  // tamsel/live
    std::string launcher;  // live; empty: none
    Outcome expected;      // value: "key=sha:size;..."
  } cases[] = {
      {"one reference", manifest_with(artifact(good, "\"aa\"", "3")), "",
       Outcome::gives("live/tamsel/1.0/a.bin=aa:3;")},
      {"other origins are skipped, even without digest or size",
       manifest_with(R"({"url":"https://s3.eu-west-2.amazonaws.com/x"},{"url":"http://elsewhere/y"})"), "",
       Outcome::gives("")},
      {"no platforms at all", R"({"platforms":7})", "", Outcome::gives("")},
      {"not JSON", "{", "", Outcome::other("malformed", "manifest is not JSON")},
      {"no url", manifest_with(R"({"sha256":"aa","size":3})"), "",
       Outcome::other("malformed", "payload reference has no url")},
      {"wrong channel in the path", manifest_with(artifact(kOrigin + "/beta/tamsel/1.0/a.bin", "\"aa\"", "3")), "",
       Outcome::other("malformed", "payload reference URL path does not match the bound game inventory shape")},
      {"three segments", manifest_with(artifact(kOrigin + "/live/tamsel/a.bin", "\"aa\"", "3")), "",
       Outcome::other("malformed", "payload reference URL path does not match the bound game inventory shape")},
      {"a staff segment is dropped for the shape",
       manifest_with(artifact(kOrigin + "/" + kStaff + "/live/tamsel/1/a.bin", "\"aa\"", "3")), "",
       Outcome::gives(kStaff + "/live/tamsel/1/a.bin=aa:3;")},
      {"no sha256", manifest_with(artifact(good, "5", "3")), "",
       Outcome::other("malformed", "payload reference has no sha256")},
      {"an empty sha256 is accepted", manifest_with(artifact(good, "\"\"", "3")), "",
       Outcome::gives("live/tamsel/1.0/a.bin=:3;")},
      {"a size of 12.0", manifest_with(artifact(good, "\"aa\"", "12.0")), "",
       Outcome::other("malformed", "payload reference has no size")},
      {"a size of -1", manifest_with(artifact(good, "\"aa\"", "-1")), "",
       Outcome::other("malformed", "payload reference has no size")},
      {"the same reference twice", manifest_with(artifact(good, "\"aa\"", "3") + "," + artifact(good, "\"aa\"", "3")),
       "", Outcome::gives("live/tamsel/1.0/a.bin=aa:3;")},
      {"a conflicting reference", manifest_with(artifact(good, "\"aa\"", "3") + "," + artifact(good, "\"aa\"", "4")),
       "", Outcome::other("malformed", "conflicting payload references for one production key")},
      {"a non-canonical origin", manifest_with(artifact("https://RELEASES.tamselgames.com/live/x", "\"a\"", "1")), "",
       Outcome::other("malformed",
                      "payload reference URL is a non-canonical production origin spelling; use "
                      "https://releases.tamselgames.com/<key>")},
      {"a launcher payload", manifest_with(""),
       R"({"platforms":[{"url":")" + kOrigin + R"(/live/launcher/setup.exe","sha256":"bb","size":9}]})",
       Outcome::gives("live/launcher/setup.exe=bb:9;")},
      {"a launcher payload of another shape", manifest_with(""),
       R"({"platforms":[{"url":")" + kOrigin + R"(/live/tamsel/setup.exe","sha256":"bb","size":9}]})",
       Outcome::other("malformed",
                      "launcher payload reference URL path does not match the bound launcher inventory shape")},
      {"a launcher payload without size", manifest_with(""),
       R"({"platforms":[{"url":")" + kOrigin + R"(/live/launcher/setup.exe","sha256":"bb"}]})",
       Outcome::other("malformed", "launcher payload reference has no size")},
      {"a launcher release that is no JSON", manifest_with(""), "[",
       Outcome::other("malformed", "launcher release is not JSON")},
  };
  for (const auto& c : cases) {
    // The game manifest always sits under one fixed (game, channel) pair, so the channel segment
    // of a payload URL must match that pair to fit the shape.
    std::map<std::pair<std::string, std::string>, std::string> manifests{{{"tamsel", "live"}, c.manifest}};
    std::map<std::string, std::string> launchers;
    // An empty launcher text stands for no launcher release at all, not for an empty document.
    if (!c.launcher.empty()) launchers.emplace("live", c.launcher);
    auto references = p::collect_payload_references(manifests, launchers);
    // A refusal keeps the Outcome from outcome_of. A success is replaced by the references listed
    // in map order as key=sha:size;, so one reference with digest aa and size 3 lists as
    // key=aa:3;.
    Outcome got = publish_test::outcome_of(references);
    if (references) {
      std::string listed;
      for (const auto& [key, r] : *references) listed += key + "=" + r.sha256 + ":" + std::to_string(r.size) + ";";
      got = Outcome::gives(listed);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(VerifyPublisherSidecar, KeyIdentityBeforeSignature) {
  const catalog_test::OpensslSigner signer;
  const std::string document = R"({"purpose":"catalog"})";
  // The trust pairs a key id with the signer's public key. A sidecar naming another key id is
  // refused on identity before its signature is looked at, as the garbage-signature row shows.
  const p::PublisherTrust publisher{"fixture-key-01", signer.public_key_hex()};
  // The expected context for catalog documents. A sidecar signed for the news role carries another
  // context and is refused as bad-sidecar, not bad-signature.
  const std::string context(c::signing_context(c::SigningRole::catalog));
  // A catalog sidecar over a different document passes the identity and context checks and fails
  // only on the signature. That row therefore expects the catalog library's own BadSignature
  // message.
  const struct {
    const char* name;
    std::string sidecar;
    std::string context;
    Outcome expected;
  } cases[] = {
      {"a good sidecar", signer.sidecar(c::SigningRole::catalog, document), context, Outcome::passed()},
      {"another key id, garbage signature",
       R"({"algorithm":"ed25519-sha256","key_id":"other","context":")" + context + R"(","signature":"00"})", context,
       Outcome::other("bad-sidecar", "sidecar key identity does not match the publisher trust")},
      {"signed for another role", signer.sidecar(c::SigningRole::news, document), context,
       Outcome::other("bad-sidecar",
                      "bad sidecar: sidecar context does not match the expected role 'tamsel-catalog-v1'")},
      {"another document's signature", signer.sidecar(c::SigningRole::catalog, "{}"), context,
       Outcome::other("bad-signature", c::CatalogError(c::CatalogError::BadSignature{}).message())},
      {"not JSON", "nope", context, Outcome::other("bad-sidecar", "")},
  };
  for (const auto& c : cases) {
    Outcome got = outcome_of(p::verify_publisher_sidecar({document, c.sidecar}, publisher, c.context));
    // A refusal expected with exactly the graph-invalid prefix as its text is compared by code
    // only, so the rest of the produced message may vary.
    if (c.expected.kind == Outcome::Kind::refused && c.expected.text == "publication graph invalid: ") {
      EXPECT_EQ(got.code, c.expected.code) << c.name;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace plan_objects_test
