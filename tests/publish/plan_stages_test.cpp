// What happens to a built plan after it was verified: its re-verification
// refuses every divergence, the upload plan bounds rollouts and orders
// uploads, and the dry-run preflight rehearses it into a local store.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "catalog/detached_signature.hpp"
#include "crypto/sha256.hpp"
#include "publish/plan_reverify.hpp"
#include "publish/preflight.hpp"
#include "publish/publication_evidence.hpp"
#include "publish/upload_plan.hpp"
#include "refusal_outcome.hpp"
#include "release_fixture.hpp"

namespace plan_stages_test {

namespace p = launcher_core::publish;
namespace c = launcher_core::catalog;
namespace crypto = launcher_core::crypto;
using publish_test::kNow;
using publish_test::Outcome;
using publish_test::outcome_of;

// The rehearsal endpoint. The destination built from it reports only scheme and host, as the
// preflight test checks.
constexpr std::string_view kRehearsal = "mock-s3://localhost/operator-rehearsal";

// No credential source is present.
p::EnvironmentLookup no_variables() {
  return [](std::string_view) { return std::optional<std::string>(); };
}

// Builds a public plan and a staff plan once for the whole suite, from signed release fixtures at
// kNow. Every test copies them before editing, so the shared plans stay as built. other_sidecar_
// is a genuine catalog sidecar from the same signer, but over another document.
class PlanStagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    publish_test::ReleaseSigner signer;
    auto plan = p::build_publication_plan(signer.sign(publish_test::public_release()), signer.publisher(), kNow);
    ASSERT_TRUE(plan);
    public_plan_ = std::make_unique<p::PublicationPlan>(std::move(*plan));
    auto staff = p::build_publication_plan(signer.sign(publish_test::staff_release()), signer.publisher(), kNow);
    ASSERT_TRUE(staff);
    staff_plan_ = std::make_unique<p::PublicationPlan>(std::move(*staff));
    other_sidecar_ = signer.openssl().sidecar(c::SigningRole::catalog, "{}");
  }
  static void TearDownTestSuite() {
    public_plan_.reset();
    staff_plan_.reset();
  }
  static std::unique_ptr<p::PublicationPlan> public_plan_;
  static std::unique_ptr<p::PublicationPlan> staff_plan_;
  static std::string other_sidecar_;
};

std::unique_ptr<p::PublicationPlan> PlanStagesTest::public_plan_;
std::unique_ptr<p::PublicationPlan> PlanStagesTest::staff_plan_;
std::string PlanStagesTest::other_sidecar_;

const std::string kCatalog = "staging/public/catalog.json";
const std::string kClient = "staging/public/live/tamsel/1.4.0/client.jar";

// Replaces the object `key` of the plan (bytes and inventory together).
void put_object(p::PublicationPlan& plan, const std::string& key, const std::string& bytes) {
  for (auto& o : plan.objects) {
    if (o.key != key) continue;
    // Digest and size are recomputed from the new bytes, so the inventory check passes and only
    // later checks decide the outcome. A key with no object entry only gets bytes.
    o.digest = crypto::sha256_hex(bytes);
    o.size = bytes.size();
  }
  plan.object_bytes[key] = bytes;
}

TEST_F(PlanStagesTest, ReverificationRefusals) {
  using Edit = std::function<void(p::PublicationPlan&)>;
  // lines is how many log lines reverify_plan leaves for each edit, which pins how far it gets
  // before refusing. An empty plan leaves only the plan line; edits to the client payload leave
  // six. Edits that write object_bytes directly leave digest and size stale on purpose.
  const struct {
    const char* name;
    Edit edit;
    Outcome expected;
    std::size_t lines;  // log lines kept
  } cases[] = {
      {"an empty plan writes only its plan line", [](p::PublicationPlan& plan) { plan.objects.clear(); },
       Outcome::passed(), 1},
      {"one byte changed", [](p::PublicationPlan& plan) { plan.object_bytes[kClient][0] ^= 1; },
       Outcome::other("malformed", "plan bytes diverged from the declared inventory"), 6},
      {"one byte longer under the same digest", [](p::PublicationPlan& plan) { plan.object_bytes[kClient] += "x"; },
       Outcome::other("malformed", "plan bytes diverged from the declared inventory"), 6},
      {"an uppercase digest",
       [](p::PublicationPlan& plan) {
         // Digests are compared as exact text, so an uppercase copy of the right digest is refused
         // just like wrong bytes.
         for (auto& o : plan.objects) {
           if (o.key == kClient) std::transform(o.digest.begin(), o.digest.end(), o.digest.begin(), ::toupper);
         }
       },
       Outcome::other("malformed", "plan bytes diverged from the declared inventory"), 6},
      {"bytes missing", [](p::PublicationPlan& plan) { plan.object_bytes.erase(kCatalog); },
       Outcome::other("malformed", "plan object has no bytes"), 1},
      {"another valid sidecar of the same key",
       [](p::PublicationPlan& plan) { plan.object_sidecars[kCatalog] = other_sidecar_; },
       Outcome::other("malformed", "plan sidecar diverged from the declared inventory"), 1},
      {"a sidecar missing", [](p::PublicationPlan& plan) { plan.object_sidecars.erase(kCatalog); },
       Outcome::other("malformed", "plan payload has no sidecar"), 1},
      {"signature metadata diverged",
       [](p::PublicationPlan& plan) { plan.objects[0].signature_record->context = "tamsel-news-v1"; },
       Outcome::other("bad-signature", "plan signature metadata diverged"), 1},
      {"a target no longer bound",
       [](p::PublicationPlan& plan) { plan.targets.erase(plan.targets.begin()); },  // quon/live
       Outcome::other("identity-mismatch", "plan object identity not catalog-bound"), 9},
      {"a feed no longer bound", [](p::PublicationPlan& plan) { plan.feeds.pop_back(); },
       Outcome::other("identity-mismatch", "plan object identity not catalog-bound"), 7},
      {"a payload of an unbound game",
       [](p::PublicationPlan& plan) {
         // Keeps a single bound target, so payloads under the other game's paths lose their
         // binding and are refused on identity.
         plan.targets = {{"quon", "live"}};
       },
       Outcome::other("identity-mismatch", "payload identity not catalog-bound"), 6},
      {"a launcher manifest of an unbound channel", [](p::PublicationPlan& plan) { plan.targets.clear(); },
       Outcome::other("identity-mismatch", "launcher channel not catalog-bound"), 3},
      {"an object of another flavor",
       [](p::PublicationPlan& plan) { plan.objects[0].key = "staging/staff/catalog.json"; },
       Outcome::other("flavor-mismatch", "plan object outside the bound flavor prefix"), 1},
  };
  for (const auto& c : cases) {
    // Each case edits its own copy of the shared public plan.
    p::PublicationPlan plan = *public_plan_;
    c.edit(plan);
    std::vector<std::string> log;
    EXPECT_EQ(outcome_of(p::reverify_plan(plan, kNow, log)), c.expected) << c.name;
    EXPECT_EQ(log.size(), c.lines) << c.name;
  }
}

TEST_F(PlanStagesTest, AStaffSegmentBindsOnlyInAStaffPlan) {
  // The staff plan's keys carry a staff segment. Judged as public, the first object is refused,
  // and the log holds only the plan line, which names the new flavor.
  p::PublicationPlan plan = *staff_plan_;
  plan.flavor = "public";  // same keys judged under another flavor
  std::vector<std::string> log;
  EXPECT_EQ(outcome_of(p::reverify_plan(plan, kNow, log)),
            Outcome::other("flavor-mismatch", "plan object outside the bound flavor prefix"));
  EXPECT_TRUE(log.size() == 1 && log[0].starts_with("plan flavor=public "));
}

TEST_F(PlanStagesTest, RolloutBounds) {
  // JSON has no infinity or NaN: the manifest reader refuses a number
  // beyond the double range before the bound is looked at.
  const struct {
    const char* rollout;
    bool accepted;
  } cases[] = {
      {"1.0", true},    {"0.0", true},        {"-0.0", true},  {"1", true},
      {"1e-300", true}, {"1.0000001", false}, {"-0.5", false}, {"2", false},
  };
  // The per-game manifest whose rollout is rewritten. The fixture must contain the literal
  // "rollout":0.25, and its 14 characters are what gets replaced.
  const std::string key = "staging/public/tamsel/live/manifest.json";
  // The bound is inclusive at both ends and -0.0 counts as zero. So 1e-300 passes, while 1.0000001
  // is refused.
  for (const auto& c : cases) {
    p::PublicationPlan plan = *public_plan_;
    std::string manifest = plan.object_bytes[key];
    manifest.replace(manifest.find("\"rollout\":0.25"), 14, std::string("\"rollout\":") + c.rollout);
    // put_object keeps the inventory in step, so only build_upload_plan's rollout check can
    // refuse.
    put_object(plan, key, manifest);
    const Outcome expected =
        c.accepted ? Outcome::passed()
                   : Outcome::other("bad-rollout", "per-game manifest rollout must be a finite 0.0..=1.0 fraction");
    EXPECT_EQ(outcome_of(p::build_upload_plan(plan, std::nullopt)), expected) << c.rollout;
  }
  p::PublicationPlan plan = *public_plan_;
  std::string manifest = plan.object_bytes[key];
  // Inserting an unknown field right after the opening brace makes the manifest fail to parse, so
  // the reader refuses fields it does not know.
  manifest.insert(1, R"("colour":"red",)");
  put_object(plan, key, manifest);
  EXPECT_EQ(outcome_of(p::build_upload_plan(plan, std::nullopt)),
            Outcome::other("malformed", "plan manifest payload does not parse"));
  // Its sidecar object is never read as a manifest.
  plan = *public_plan_;
  put_object(plan, key + ".sig", "not a manifest");
  EXPECT_EQ(outcome_of(p::build_upload_plan(plan, std::nullopt)), Outcome::passed());
}

TEST(UploadOrder, PayloadsBeforeDocumentsThenBytes) {
  // Two payloads and two documents. Payloads come first, and within each group keys fall in byte
  // order, so 'a/x' precedes 'a/x.bin' and 'a.sig' precedes 'b.json'.
  std::vector<std::string> keys = {"b.json", "a/x.bin", "a.sig", "a/x"};
  // upload_order serves as the comparator, and stable_sort keeps any keys it ranks equal in their
  // input order.
  std::stable_sort(keys.begin(), keys.end(), p::upload_order);
  EXPECT_EQ(keys, (std::vector<std::string>{"a/x", "a/x.bin", "a.sig", "b.json"}));
}

TEST_F(PlanStagesTest, PreflightRehearsesThePlanIntoALocalStore) {
  // no_variables gives the rehearsal no credential source. The destination's endpoint keeps scheme
  // and host and drops the path.
  auto destination = p::rehearsal_destination(kRehearsal, no_variables());
  ASSERT_TRUE(destination);
  EXPECT_EQ(destination->endpoint, "mock-s3://localhost");
  // kNow + 5 is still before the plan's cutoff, so re-verification passes and every object is
  // stored.
  auto report = p::preflight_publication(*public_plan_, *destination, kNow + 5);
  ASSERT_TRUE(report) << p::publish_refusal_text(report.error());
  EXPECT_EQ(report->objects, public_plan_->objects);
  // One log line per stored object, in plan order, each giving key, size and endpoint.
  ASSERT_EQ(report->log_lines.size(), public_plan_->objects.size());
  EXPECT_EQ(report->log_lines[0], "stored staging/public/catalog.json (" +
                                      std::to_string(public_plan_->objects[0].size) +
                                      " bytes) via mock-s3://localhost");
  // Preflight evidence holds one line more than there are objects, because the plan line comes
  // first, naming flavor, target count and feed count.
  ASSERT_EQ(report->preflight_evidence.size(), public_plan_->objects.size() + 1);
  EXPECT_TRUE(report->preflight_evidence[0].starts_with("plan flavor=public targets=2 feeds=2 "));
  // The local store ends up with exactly the plan's bytes, with payloads typed as octet-stream and
  // sidecars as JSON.
  EXPECT_EQ(destination->objects, public_plan_->object_bytes);
  EXPECT_EQ(destination->content_types.at(kClient), "application/octet-stream");
  EXPECT_EQ(destination->content_types.at(kCatalog + ".sig"), "application/json");
  EXPECT_EQ(destination->refused, 0u);
  // Destination evidence begins with the endpoint record, whose last field is empty, then one
  // store record per object giving key, size and digest.
  ASSERT_EQ(destination->evidence.size(), public_plan_->objects.size() + 1);
  EXPECT_EQ(std::get<p::EndpointEvidence>(destination->evidence[0]),
            (p::EndpointEvidence{"mock-s3://localhost", "mock-s3", "localhost", std::nullopt}));
  EXPECT_EQ(std::get<p::RehearsalStoreEvidence>(destination->evidence[1]),
            (p::RehearsalStoreEvidence{kCatalog, public_plan_->objects[0].size, public_plan_->objects[0].digest}));
}

TEST_F(PlanStagesTest, PreflightOfAStaffPlanRedactsItsLines) {
  auto destination = p::rehearsal_destination(kRehearsal, no_variables());
  ASSERT_TRUE(destination);
  auto report = p::preflight_publication(*staff_plan_, *destination, kNow);
  ASSERT_TRUE(report);
  // The staff segment of a stored key is logged as staff-<REDACTED>, keeping the prefix; 21 is the
  // fixture payload's size.
  EXPECT_EQ(report->log_lines[8],
            "stored staging/staff/staff-<REDACTED>/live/launcher/setup.exe (21 bytes) via "
            "mock-s3://localhost");
}

// The same count as in the gate tests: PolicyDecision records in the process-wide evidence log,
// read before and after a call.
std::size_t policy_decisions() {
  std::size_t n = 0;
  for (const auto& record : p::publication_evidence_snapshot()) n += std::holds_alternative<p::PolicyDecision>(record);
  return n;
}

TEST_F(PlanStagesTest, PreflightRefusals) {
  {
    // Expired with every key under the root: the re-verification's refusal,
    // nothing stored, no decision.
    auto destination = p::rehearsal_destination(kRehearsal, no_variables());
    const std::size_t before = policy_decisions();
    // Preflight at exactly expires_at is already refused, so the cutoff is exclusive and a plan is
    // usable only before it.
    EXPECT_EQ(outcome_of(p::preflight_publication(*public_plan_, *destination, public_plan_->expires_at)),
              Outcome::other("expired", "plan is past its upload cutoff; re-plan"));
    EXPECT_TRUE(destination->objects.empty());
    EXPECT_EQ(destination->refused, 0u);
    EXPECT_EQ(policy_decisions(), before);
  }
  {
    // A key outside the root turns a refused re-verification into a refused write.
    p::PublicationPlan plan = *public_plan_;
    // Moving the last object outside the staging root makes the store refuse it. refused becomes 1
    // and exactly one policy decision is logged, with the endpoint as its gate and the key, staff
    // segment redacted, as its subject.
    plan.objects.back().key = "elsewhere/staff-0123abcd/x.json";
    auto destination = p::rehearsal_destination(kRehearsal, no_variables());
    const std::size_t before = policy_decisions();
    EXPECT_EQ(outcome_of(p::preflight_publication(plan, *destination, kNow)),
              Outcome::refused("forbidden-endpoint", "destination outside the dry-run endpoint allowlist"));
    EXPECT_EQ(destination->refused, 1u);
    EXPECT_EQ(policy_decisions(), before + 1);
    const auto& decision = std::get<p::PolicyDecision>(destination->evidence.back());
    EXPECT_EQ(decision.gate, "mock-s3://localhost");
    EXPECT_EQ(decision.subject, "elsewhere/staff-<REDACTED>/x.json");
    EXPECT_EQ(decision.outcome, "forbidden-endpoint");
  }
}

TEST(RehearsalStore, AdmitsOnlyInventoryKeysWithTheirContentType) {
  // Admission checks both the key and the content type for its kind: documents and their sidecars
  // as JSON, payloads as octet-stream, and a payload's .sig is refused. The flavor segment is not
  // checked, so 'other' passes. Keys with '..', empty segments, nothing after the flavor or no
  // staging root are refused.
  const struct {
    const char* key;
    const char* content_type;
    bool admitted;
  } cases[] = {
      {"staging/public/catalog.json", "application/json", true},
      {"staging/public/catalog.json.sig", "application/json", true},
      {"staging/other/live/tamsel/1/a.bin", "application/octet-stream", true},
      {"staging/public/live/tamsel/1/a.bin", "application/json", false},
      {"staging/public/live/tamsel/1/a.bin.sig", "application/json", false},
      {"staging/public/catalog.json", "application/octet-stream", false},
      {"staging/../x", "application/json", false},
      {"staging//catalog.json", "application/json", false},
      {"staging/public", "application/json", false},
      {"public/catalog.json", "application/json", false},
  };
  for (const auto& c : cases) {
    auto destination = p::rehearsal_destination(kRehearsal, no_variables());
    ASSERT_TRUE(destination);
    const bool stored = p::rehearsal_store(*destination, c.key, "{}", c.content_type).has_value();
    EXPECT_EQ(stored, c.admitted) << c.key;
    // Each refusal is counted once, and nothing is stored for it.
    EXPECT_EQ(destination->refused, c.admitted ? 0u : 1u) << c.key;
    EXPECT_EQ(destination->objects.contains(c.key), c.admitted) << c.key;
  }
}

TEST(RehearsalDestination, EndpointClasses) {
  using E = p::EndpointClass;
  const struct {
    const char* endpoint;
    E expected;
  } cases[] = {
      {"mock-s3://localhost/operator-rehearsal", E::mock},
      {"mock-s3://", E::forbidden},
      {"mock-s3://[", E::forbidden},
      {"http://127.0.0.2:9/p", E::loopback},
      {"http://[::1]/", E::loopback},
      {"HTTP://LOCALHOST/x", E::loopback},
      {"https://localhost/", E::forbidden},
      {"http://10.0.0.1/", E::forbidden},
      {"http://localhost.example/", E::forbidden},
      {"not a url", E::forbidden},
  };
  for (const auto& c : cases) EXPECT_EQ(p::classify_upload_endpoint(c.endpoint), c.expected) << c.endpoint;

  // An endpoint with user info is refused and logged as one policy decision. Its gate keeps only
  // scheme and host, so the user name, password and path are not recorded.
  const std::size_t before = policy_decisions();
  EXPECT_EQ(outcome_of(p::rehearsal_destination("https://user:pw@bucket.example/staff-0123abcd", no_variables())),
            Outcome::refused("forbidden-endpoint", "destination outside the dry-run endpoint allowlist"));
  EXPECT_EQ(policy_decisions(), before + 1);
  const auto snapshot = p::publication_evidence_snapshot();
  EXPECT_EQ(std::get<p::PolicyDecision>(snapshot.back()).gate, "https://bucket.example");
}

}  // namespace plan_stages_test
