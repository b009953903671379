// A release signed at test time by openssl becomes the sorted plan, passes
// its re-verification with the expected log lines and yields the upload
// order; each way of breaking it is refused with its code and text.
#include "publish/publication_plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

#include "crypto/sha256.hpp"
#include "publish/plan_reverify.hpp"
#include "publish/upload_plan.hpp"
#include "refusal_outcome.hpp"
#include "release_fixture.hpp"

namespace publication_plan_test {

namespace p = launcher_core::publish;
namespace crypto = launcher_core::crypto;
using publish_test::kNow;
using publish_test::Outcome;
using publish_test::outcome_of;
using publish_test::ReleaseDocuments;

// One signer serves the whole suite, so every test signs with the same key and checks against the
// same publisher trust.
class PublicationPlanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = std::make_unique<publish_test::ReleaseSigner>(); }
  static void TearDownTestSuite() { signer_.reset(); }

  // Signs the documents and builds the plan at `now`, which defaults to the fixture clock.
  static p::PublishResult<p::PublicationPlan> plan_of(const ReleaseDocuments& docs, std::uint64_t now = kNow) {
    return p::build_publication_plan(signer_->sign(docs), signer_->publisher(), now);
  }
  static p::PublicationInputs signed_inputs(const ReleaseDocuments& docs) { return signer_->sign(docs); }
  static p::PublisherTrust publisher() { return signer_->publisher(); }

  static std::unique_ptr<publish_test::ReleaseSigner> signer_;
};

std::unique_ptr<publish_test::ReleaseSigner> PublicationPlanTest::signer_;

std::vector<std::string> keys_of(const std::vector<p::PlanObject>& objects) {
  std::vector<std::string> keys;
  for (const auto& o : objects) keys.push_back(o.key);
  return keys;
}

// Objects are sorted by staging key, and targets and feeds are sorted by name. expires_at is
// signed_at plus 3600: with signed_at = kNow, it comes out at kNow + 3600.
TEST_F(PublicationPlanTest, APublicReleaseBecomesTheSortedPlan) {
  const ReleaseDocuments docs = publish_test::public_release();
  auto plan = plan_of(docs);
  ASSERT_TRUE(plan) << p::publish_refusal_text(plan.error());
  const std::string r = "staging/public/";
  EXPECT_EQ(
      keys_of(plan->objects),
      (std::vector<std::string>{r + "catalog.json", r + "catalog.json.sig", r + "live/launcher/manifest.json",
                                r + "live/launcher/manifest.json.sig", r + "live/launcher/setup.exe",
                                r + "live/tamsel/1.4.0/client.jar", r + "news/tamsel.json", r + "news/tamsel.json.sig",
                                r + "quon/live/manifest.json", r + "quon/live/manifest.json.sig",
                                r + "tamsel/live/manifest.json", r + "tamsel/live/manifest.json.sig"}));
  EXPECT_EQ(plan->targets, (std::vector<p::GameChannel>{{"quon", "live"}, {"tamsel", "live"}}));
  EXPECT_EQ(plan->feeds, (std::vector<std::string>{"quon", "tamsel"}));
  EXPECT_EQ(plan->signed_at, kNow);
  EXPECT_EQ(plan->expires_at, kNow + 3600);
  EXPECT_EQ(plan->payload_references.size(), 2u);

  // Each object's digest and size come from its own bytes. Payloads are typed as octet streams and
  // everything else as JSON. Only signed documents, not sidecars or payloads, carry a signature
  // record, and that record's sidecar bytes equal the bytes planned under the ".sig" key.
  for (const p::PlanObject& object : plan->objects) {
    const std::string& bytes = plan->object_bytes.at(object.key);
    EXPECT_EQ(object.digest, crypto::sha256_hex(bytes)) << object.key;
    EXPECT_EQ(object.size, bytes.size()) << object.key;
    const bool sidecar = object.key.ends_with(".sig");
    const bool payload = object.key.ends_with(".jar") || object.key.ends_with(".exe");
    EXPECT_EQ(object.content_type, payload ? "application/octet-stream" : "application/json") << object.key;
    EXPECT_EQ(object.signature_record.has_value(), !sidecar && !payload) << object.key;
    if (object.signature_record) {
      const std::string& sidecar_bytes = plan->object_sidecars.at(object.key);
      EXPECT_EQ(sidecar_bytes, plan->object_bytes.at(object.key + ".sig"));
      EXPECT_EQ(object.signature_record->sidecar_digest, crypto::sha256_hex(sidecar_bytes));
      EXPECT_EQ(object.signature_record->key_id, "fixture-key-01");
    }
  }
  // One sidecar for each signed document: the catalog, the launcher manifest, the news feed and
  // the two game manifests.
  EXPECT_EQ(plan->object_sidecars.size(), 5u);
  // Sorting puts the catalog first, and it is signed under the catalog context.
  EXPECT_EQ(plan->objects[0].signature_record->context, "tamsel-catalog-v1");
}

// Re-verification writes one header line followed by one line per object in plan order. The
// header's cutoff is the `now` passed in, here kNow + 10.
TEST_F(PublicationPlanTest, ReverificationLogsThePlanAndEveryObject) {
  auto plan = plan_of(publish_test::public_release());
  ASSERT_TRUE(plan);
  std::vector<std::string> log;
  ASSERT_TRUE(p::reverify_plan(*plan, kNow + 10, log));
  ASSERT_EQ(log.size(), plan->objects.size() + 1);
  EXPECT_EQ(log[0],
            "plan flavor=public targets=2 feeds=2 signed_at=1800000000 expires_at=1800003600 cutoff=1800000010");
  auto digest = [&](std::size_t i) { return plan->objects[i].digest; };
  EXPECT_EQ(log[1], "verified staging/public/catalog.json id=Catalog digest=" + digest(0) +
                        " sig=fixture-key-01/tamsel-catalog-v1");
  EXPECT_EQ(log[2], "verified staging/public/catalog.json.sig id=Catalog digest=" + digest(1));
  EXPECT_EQ(log[3],
            "verified staging/public/live/launcher/manifest.json id=LauncherManifest { channel: \"live\" } "
            "digest=" +
                digest(2) + " sig=fixture-key-01/tamsel-launcher-v1");
  // Log index is object index plus one because of the header: log[5] describes object 4, the setup
  // payload, which has no signature suffix.
  EXPECT_EQ(log[5],
            "verified staging/public/live/launcher/setup.exe id=Payload { path: \"live/launcher/setup.exe\" } "
            "digest=" +
                digest(4));
  EXPECT_EQ(log[11],
            "verified staging/public/tamsel/live/manifest.json id=Manifest { game: \"tamsel\", channel: "
            "\"live\" } digest=" +
                digest(10) + " sig=fixture-key-01/tamsel-manifest-v1");
}

// Payloads come first with the immutable one-year cache policy, then the documents in plan order
// with the short revalidating policy. Keys are production keys, so the catalog appears under
// "live/". Only the ten documents become invalidation paths.
TEST_F(PublicationPlanTest, UploadOrderPutsPayloadsFirst) {
  auto plan = plan_of(publish_test::public_release());
  ASSERT_TRUE(plan);
  auto uploads = p::build_upload_plan(*plan, std::nullopt);
  ASSERT_TRUE(uploads) << p::publish_refusal_text(uploads.error());
  std::vector<std::string> keys;
  for (const auto& u : uploads->uploads) keys.push_back(u.key + " | " + u.cache_control);
  const std::string doc = " | max-age=60, must-revalidate";
  const std::string payload = " | public, max-age=31536000, immutable";
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "live/launcher/setup.exe" + payload, "live/tamsel/1.4.0/client.jar" + payload,
                      "live/catalog.json" + doc, "live/catalog.json.sig" + doc, "live/launcher/manifest.json" + doc,
                      "live/launcher/manifest.json.sig" + doc, "news/tamsel.json" + doc, "news/tamsel.json.sig" + doc,
                      "quon/live/manifest.json" + doc, "quon/live/manifest.json.sig" + doc,
                      "tamsel/live/manifest.json" + doc, "tamsel/live/manifest.json.sig" + doc}));
  EXPECT_EQ(uploads->invalidation_paths.size(), 10u);
  EXPECT_EQ(uploads->invalidation_paths.front(), "/live/catalog.json");
  EXPECT_EQ(uploads->references_by_key.size(), 2u);
  EXPECT_TRUE(uploads->references_by_key.contains("live/tamsel/1.4.0/client.jar"));
}

// Under "staging/staff/", the "news/" segment sorts before the prefix segment. This puts the
// prefixed setup payload at index 8. Log lines redact the prefix. Building the upload plan without
// the prefix is refused as a flavor mismatch.
TEST_F(PublicationPlanTest, AStaffReleasePlansUnderItsPrefix) {
  auto plan = plan_of(publish_test::staff_release());
  ASSERT_TRUE(plan) << p::publish_refusal_text(plan.error());
  // "news/" sorts before the staff prefix segment.
  EXPECT_EQ(plan->objects[8].key, "staging/staff/" + publish_test::kStaffPrefix + "/live/launcher/setup.exe");
  std::vector<std::string> log;
  ASSERT_TRUE(p::reverify_plan(*plan, kNow, log));
  EXPECT_EQ(log[9],
            "verified staging/staff/staff-<REDACTED>/live/launcher/setup.exe id=Payload { path: "
            "\"staff-<REDACTED>/live/launcher/setup.exe\" } digest=" +
                plan->objects[8].digest);
  auto uploads = p::build_upload_plan(*plan, publish_test::kStaffPrefix);
  ASSERT_TRUE(uploads) << p::publish_refusal_text(uploads.error());
  EXPECT_EQ(uploads->uploads[0].key, publish_test::kStaffPrefix + "/live/launcher/setup.exe");
  EXPECT_EQ(uploads->uploads[2].key, publish_test::kStaffPrefix + "/live/catalog.json");
  EXPECT_EQ(outcome_of(p::build_upload_plan(*plan, std::nullopt)),
            Outcome::refused("flavor-mismatch", "document flavor does not match the publication graph flavor"));
}

// A staff-style token whose first character is written as a percent escape, produced by a helper
// instead of appearing as a literal.
std::string percent_encoded_s_token() { return "%73taff-0123abcd"; }

// Each case edits a fresh public release and expects its own refusal code and text. The
// delegated-news case shows the graph check runs before the feed is examined.
TEST_F(PublicationPlanTest, Refusals) {
  using Edit = std::function<void(ReleaseDocuments&)>;
  const std::string client_path = "live/tamsel/1.4.0/client.jar";
  const struct {
    const char* name;
    Edit edit;
    Outcome expected;
  } cases[] = {
      {"a capitalised flavor", [](ReleaseDocuments& d) { d.flavor = "Public"; },
       Outcome::refused("unknown-flavor", "unknown publication flavor: expected 'public' or 'staff'")},
      {"a payload with a percent-encoded staff token",
       [&](ReleaseDocuments& d) { d.payloads[client_path] = "build " + percent_encoded_s_token(); },
       Outcome::refused("staff-leak-blocked", "staff material blocked from the public pipeline")},
      {"a manifest no catalog target names",
       [](ReleaseDocuments& d) {
         // A well-formed manifest for a channel that no catalog target lists.
         d.manifests[{"tamsel", "beta"}] = publish_test::manifest_text(
             "public", "tamsel", "beta", 1, "",
             R"({"feed_url":"https://releases.tamselgames.com/news/tamsel.json","authority_epoch":1,"signing_key":null})");
       },
       Outcome::other("malformed", "unreferenced manifest: tamsel/beta")},
      {"a payload whose bytes diverge",
       [&](ReleaseDocuments& d) { d.payloads[client_path] = "tamsel client bytes!\n"; },
       Outcome::other("malformed", "payload bytes diverge from the verified manifest reference")},
      {"a payload nothing references", [](ReleaseDocuments& d) { d.payloads["live/tamsel/1.4.0/extra.bin"] = "x"; },
       Outcome::other("malformed", "payload has no verified manifest reference")},
      {"a payload keyed as the catalog", [](ReleaseDocuments& d) { d.payloads["catalog.json"] = "x"; },
       Outcome::other("malformed", "payload path outside the bound inventory shape")},
      {"a launcher release for a channel no target uses",
       [](ReleaseDocuments& d) { d.launchers["beta"] = d.launchers["live"]; },
       Outcome::other("identity-mismatch", "launcher channel not catalog-bound")},
      {"a feed of a game that delegates its news, refused by the graph first",
       [](ReleaseDocuments& d) { d.news["quon"] = d.news["tamsel"]; },
       Outcome::other("news-delegated", "a game that delegates its news cannot have a feed in a release graph")},
      {"a feed without a sequence",
       [](ReleaseDocuments& d) {
         d.news["tamsel"] = R"({"schema":1,"purpose":"news-feed","game":"tamsel","flavor":"public","items":[]})";
       },
       Outcome::other("news-sequence-missing", "news feed sequence")},
  };
  // Each case starts from an unedited release, so the edits never accumulate.
  for (const auto& c : cases) {
    ReleaseDocuments docs = publish_test::public_release();
    c.edit(docs);
    EXPECT_EQ(outcome_of(plan_of(docs)), c.expected) << c.name;
  }
}

// Swapping in another manifest's sidecar fails the signature. Trusting a different key id is
// refused as a sidecar identity mismatch.
TEST_F(PublicationPlanTest, SidecarsMustBeThePublishers) {
  const ReleaseDocuments docs = publish_test::public_release();
  p::PublicationInputs inputs = signed_inputs(docs);
  inputs.manifests[{"quon", "live"}].sidecar = inputs.manifests[{"tamsel", "live"}].sidecar;
  EXPECT_EQ(outcome_of(p::build_publication_plan(inputs, publisher(), kNow)).code, "bad-signature");
  p::PublisherTrust other = publisher();
  other.key_id = "fixture-key-02";
  EXPECT_EQ(outcome_of(p::build_publication_plan(signed_inputs(docs), other, kNow)),
            Outcome::other("bad-sidecar", "sidecar key identity does not match the publisher trust"));
}

// The same checks on a staff release. The delegated feed is refused even though it is not JSON, so
// delegation is decided before the feed is parsed. A duplicated target passes.
TEST_F(PublicationPlanTest, StaffRefusals) {
  using Edit = std::function<void(ReleaseDocuments&)>;
  const struct {
    const char* name;
    Edit edit;
    Outcome expected;
  } cases[] = {
      {"a staff manifest no catalog target names",
       [](ReleaseDocuments& d) {
         d.manifests[{"tamsel", "beta"}] = d.manifests[{"tamsel", "live"}];
       },
       Outcome::other("malformed", "unreferenced staff manifest: tamsel/beta")},
      {"a feed of a delegating game, before its sidecar", [](ReleaseDocuments& d) { d.news["quon"] = "not even JSON"; },
       Outcome::other("news-delegated", "quon delegates its news; its feed is not part of a release")},
      {"a staff feed of schema 1",
       [](ReleaseDocuments& d) {
         d.news["tamsel"] = R"({"schema":1,"purpose":"news-feed","game":"tamsel","flavor":"staff","items":[]})";
       },
       Outcome::other("news-sequence-missing", "staff feed sequence")},
      {"the same target twice is checked twice and planned once",
       [](ReleaseDocuments& d) { d.targets.push_back(d.targets[0]); }, Outcome::passed()},
      {"a public manifest in a staff release",
       [](ReleaseDocuments& d) {
         std::string& m = d.manifests[{"quon", "live"}];
         // 16 is the length of "\"flavor\":\"staff\"", so exactly that field is replaced.
         m.replace(m.find("\"flavor\":\"staff\""), 16, "\"flavor\":\"public\"");
       },
       Outcome::other("non-public-flavor", "staff graph manifest must bind the staff flavor")},
  };
  for (const auto& c : cases) {
    ReleaseDocuments docs = publish_test::staff_release();
    c.edit(docs);
    EXPECT_EQ(outcome_of(plan_of(docs)), c.expected) << c.name;
  }
}

// The boundary is exclusive: building at not_after itself is expired, while one second earlier
// passes.
TEST_F(PublicationPlanTest, TheStaffCatalogExpiresAtItsNotAfter) {
  const ReleaseDocuments docs = publish_test::staff_release();
  EXPECT_EQ(outcome_of(plan_of(docs, publish_test::kNotAfter)), Outcome::other("expired", "staff catalog expired"));
  EXPECT_EQ(outcome_of(plan_of(docs, publish_test::kNotAfter - 1)), Outcome::passed());
}

// Replaces every occurrence. The search resumes just past the inserted text, so a replacement that
// contains `from` is not scanned again.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// expires_at is now plus 3600, clamped to the largest uint64. Both kMax - 3600 and kMax - 1 give
// kMax, while kMax - 3601 gives kMax - 1. At expires_at the refusal comes before any log line is
// written; one second earlier, re-verification passes.
TEST_F(PublicationPlanTest, TheUploadCutoffSaturates) {
  // Staff documents may live to the end of time, so a plan can be built at
  // the last hour of the clock.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  ReleaseDocuments docs = publish_test::staff_release();
  const std::string forever = std::to_string(kMax);
  // Each occurrence of that fixture value in the manifests, launchers and catalog is replaced by
  // the largest uint64.
  for (auto& [pair, text] : docs.manifests) text = replaced(text, "2000000000", forever);
  for (auto& [channel, text] : docs.launchers) text = replaced(text, "2000000000", forever);
  // The catalog is rebuilt from the edited documents before its own values are replaced.
  docs.catalog = replaced(publish_test::catalog_of(docs), "2000000000", forever);
  for (const std::uint64_t now : {kMax - 3600, kMax - 1}) {
    auto plan = plan_of(docs, now);
    ASSERT_TRUE(plan) << p::publish_refusal_text(plan.error());
    EXPECT_EQ(plan->expires_at, kMax) << now;
  }
  auto plan = plan_of(docs, kMax - 3601);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->expires_at, kMax - 1);
  std::vector<std::string> log;
  EXPECT_EQ(outcome_of(p::reverify_plan(*plan, plan->expires_at, log)),
            Outcome::other("expired", "plan is past its upload cutoff; re-plan"));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(p::reverify_plan(*plan, plan->expires_at - 1, log));
}

}  // namespace publication_plan_test
