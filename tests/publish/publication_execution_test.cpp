// Execution through an in-memory uplink: verification before the first
// write, payloads create-only and first, documents after, one invalidation,
// and the exact partial-publication report at every step that can fail.
#include "publish/publication_execution.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "crypto/sha256.hpp"
#include "refusal_outcome.hpp"
#include "release_fixture.hpp"

namespace publication_execution_test {

namespace p = launcher_core::publish;
using publish_test::kNow;
using publish_test::Outcome;
using publish_test::outcome_of;

// Production as a map; `fail` names an operation ("put <key>",
// "put-if-absent <key>", "head <key>", "invalidate") that is refused with
// an uplink failure.
class MemoryUplink final : public p::Uplink {
 public:
  // Production contents, keyed by object key; the tests read it after execution.
  std::map<std::string, std::string> objects;
  // Every operation in call order, each named in the same form as `fail`, so tests can assert the
  // exact sequence.
  std::vector<std::string> calls;
  // Matched exactly against each call name. Every name is non-empty, so leaving this empty fails
  // nothing.
  std::string fail;
  // Objects another writer creates just before this uplink's create-only write.
  std::map<std::string, std::string> appear_on_put;

  // is_production is false, so the code under test can tell this uplink is not real production.
  std::string debug() const override { return "MemoryUplink"; }
  bool is_production() const override { return false; }
  // An unconditional overwrite, matching how documents are written.
  p::PublishStatus put_object(std::string_view key, std::string_view bytes, std::string_view,
                              std::string_view) override {
    if (auto refused = call("put", key)) return std::unexpected(*refused);
    objects[std::string(key)] = bytes;
    return {};
  }
  // Any racing object is inserted first; map insert never replaces an existing entry. try_emplace
  // then yields created for a new key, converged when the stored bytes are identical, and a
  // refusal with detail "lost" when they differ.
  p::PublishResult<p::PutOutcome> put_object_if_absent(std::string_view key, std::string_view bytes, std::string_view,
                                                       std::string_view) override {
    if (auto refused = call("put-if-absent", key)) return std::unexpected(*refused);
    if (const auto raced = appear_on_put.find(std::string(key)); raced != appear_on_put.end()) {
      objects.insert(*raced);
    }
    const auto [at, inserted] = objects.try_emplace(std::string(key), bytes);
    if (inserted) return p::PutOutcome::created;
    if (at->second == bytes) return p::PutOutcome::converged;
    return std::unexpected(p::other_refusal("immutable-diverged", "lost"));
  }
  // Records the paths and always answers with the fixed id "I-1", which the receipt and log lines
  // are checked against.
  p::PublishResult<std::string> create_invalidation(const std::vector<std::string>& paths) override {
    if (auto refused = call("invalidate", "")) return std::unexpected(*refused);
    invalidated = paths;
    return std::string("I-1");
  }
  // An absent key gives an empty optional rather than a refusal; a present key gives its byte
  // length.
  p::PublishResult<std::optional<std::uint64_t>> head_object(std::string_view key) override {
    if (auto refused = call("head", key)) return std::unexpected(*refused);
    const auto at = objects.find(std::string(key));
    if (at == objects.end()) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(at->second.size());
  }
  // objects.at throws std::out_of_range for an absent key instead of returning a refusal.
  p::PublishResult<std::string> get_object(std::string_view key) override {
    if (auto refused = call("get", key)) return std::unexpected(*refused);
    return objects.at(std::string(key));
  }

  // The paths of the last successful invalidation.
  std::vector<std::string> invalidated;

 private:
  // Logs the call first, so even a failed operation appears in `calls`. It then turns a match with
  // `fail` into an uplink failure with detail "boom".
  std::optional<p::PublishRefusal> call(std::string_view op, std::string_view key) {
    std::string name(op);
    if (!key.empty()) name += " " + std::string(key);
    calls.push_back(name);
    if (name == fail) return p::PublishRefusal::UplinkFailed{"boom"};
    return std::nullopt;
  }
};

// The wrapped refusal text separates its clauses with this run of spaces, so it must match byte
// for byte.
const std::string kIndent(22, ' ');

// Rebuilds the expected partial-publication text. For example, report(1, "k", "put j", false, "d")
// gives "partial publication: 1 objects live [k]; failed at put j" followed by the indent and
// "(uncertain-outcome=false invalidated=false); d;" and the fixed re-publish advice. invalidated
// is false in every expected report here.
std::string report(std::size_t live, const std::string& keys, const std::string& failed_at, bool uncertain,
                   const std::string& detail) {
  return "partial publication: " + std::to_string(live) + " objects live [" + keys + "]; failed at " + failed_at +
         kIndent + "(uncertain-outcome=" + (uncertain ? "true" : "false") + " invalidated=false); " + detail + ";" +
         kIndent + "re-plan and re-publish to converge (puts overwrite," + kIndent +
         "invalidation re-runs over pointers)";
}

class ExecutionTest : public ::testing::Test {
 protected:
  // The plan is built once from a signed public release and shared read-only by every test. If
  // building fails, the ASSERT only leaves this function, and plan_ stays null.
  static void SetUpTestSuite() {
    publish_test::ReleaseSigner signer;
    auto plan = p::build_publication_plan(signer.sign(publish_test::public_release()), signer.publisher(), kNow);
    ASSERT_TRUE(plan);
    plan_ = std::make_unique<p::PublicationPlan>(std::move(*plan));
  }
  static void TearDownTestSuite() { plan_.reset(); }

  // Runs the plan through `uplink`, which the test keeps looking at.
  static p::PublishResult<p::PublicationReceipt> run(MemoryUplink*& uplink, const p::PublicationPlan& plan,
                                                     std::optional<std::function<void(MemoryUplink&)>> setup = {}) {
    auto owned = std::make_unique<MemoryUplink>();
    uplink = owned.get();
    if (setup) (*setup)(*owned);
    p::ProductionDestination destination{p::bound_production_target(), std::move(owned)};
    keep_ = std::move(destination.uplink);
    destination.uplink = std::make_unique<Forward>(*uplink);
    return p::execute_publication(std::move(destination), plan, std::nullopt, kNow);
  }

  // Lets the test keep the uplink alive after the execution consumed its destination.
  class Forward final : public p::Uplink {
   public:
    explicit Forward(p::Uplink& to) : to_(to) {}
    std::string debug() const override { return to_.debug(); }
    bool is_production() const override { return to_.is_production(); }
    p::PublishStatus put_object(std::string_view k, std::string_view b, std::string_view c,
                                std::string_view cc) override {
      return to_.put_object(k, b, c, cc);
    }
    p::PublishResult<p::PutOutcome> put_object_if_absent(std::string_view k, std::string_view b, std::string_view c,
                                                         std::string_view cc) override {
      return to_.put_object_if_absent(k, b, c, cc);
    }
    p::PublishResult<std::string> create_invalidation(const std::vector<std::string>& paths) override {
      return to_.create_invalidation(paths);
    }
    p::PublishResult<std::optional<std::uint64_t>> head_object(std::string_view k) override {
      return to_.head_object(k);
    }
    p::PublishResult<std::string> get_object(std::string_view k) override { return to_.get_object(k); }

   private:
    p::Uplink& to_;
  };

  // Built once in SetUpTestSuite and released in TearDownTestSuite.
  static std::unique_ptr<p::PublicationPlan> plan_;
  // Keeps the latest MemoryUplink alive after its destination has been consumed.
  static std::unique_ptr<p::Uplink> keep_;
};

std::unique_ptr<p::PublicationPlan> ExecutionTest::plan_;
std::unique_ptr<p::Uplink> ExecutionTest::keep_;

// The destination description that every published or invalidated log line ends with.
const std::string kVia = "s3://cdn.tamselgames.com/eu-west-2 + distribution E3TAMSELCDN01";

// Twelve objects give twelve log lines plus one for the invalidation. The preflight evidence holds
// one line per plan object plus the plan header. Only the ten documents are invalidated; the two
// payloads are not.
TEST_F(ExecutionTest, PayloadsFirstThenDocumentsThenOneInvalidation) {
  MemoryUplink* uplink = nullptr;
  auto receipt = run(uplink, *plan_);
  ASSERT_TRUE(receipt) << p::publish_refusal_text(receipt.error());
  EXPECT_EQ(receipt->invalidation_id, "I-1");
  ASSERT_EQ(receipt->objects.size(), 12u);
  ASSERT_EQ(receipt->log_lines.size(), 13u);
  const p::UploadObject& first = receipt->objects[0];
  EXPECT_EQ(receipt->log_lines[0], "published live/launcher/setup.exe (21 bytes) digest=" + first.digest +
                                       " cache=public, max-age=31536000, immutable via " + kVia);
  EXPECT_EQ(receipt->log_lines[12], "invalidated 10 paths id=I-1 via " + kVia);
  EXPECT_EQ(receipt->preflight_evidence.size(), plan_->objects.size() + 1);
  // The references are looked up first, then the payloads are written
  // create-only before any document.
  const std::vector<std::string> expected_head = {
      "head live/launcher/setup.exe", "head live/tamsel/1.4.0/client.jar", "put-if-absent live/launcher/setup.exe",
      "put-if-absent live/tamsel/1.4.0/client.jar", "put live/catalog.json"};
  EXPECT_EQ(std::vector<std::string>(uplink->calls.begin(), uplink->calls.begin() + 5), expected_head);
  EXPECT_EQ(uplink->calls.back(), "invalidate");
  EXPECT_EQ(uplink->invalidated.size(), 10u);
  EXPECT_EQ(uplink->objects.size(), 12u);
}

// The racing writer stores the same bytes the plan holds, so the create converges and is logged as
// present instead of published.
TEST_F(ExecutionTest, AConcurrentIdenticalCreateConverges) {
  MemoryUplink* uplink = nullptr;
  auto receipt = run(uplink, *plan_,
                     [](MemoryUplink& u) { u.appear_on_put["live/launcher/setup.exe"] = "launcher setup bytes\n"; });
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->log_lines[0].starts_with("present live/launcher/setup.exe (21 bytes) "));
  EXPECT_TRUE(receipt->log_lines[0].ends_with(" (concurrent create converged identical, no put)"));
}

// When the look-ups find both payloads already identical, no create-only write is issued at all.
// Documents are still put, and there is still exactly one invalidation.
TEST_F(ExecutionTest, PayloadsAlreadyPresentAreNotWrittenAgain) {
  MemoryUplink* uplink = nullptr;
  auto receipt = run(uplink, *plan_, [](MemoryUplink& u) {
    u.objects["live/launcher/setup.exe"] = "launcher setup bytes\n";
    u.objects["live/tamsel/1.4.0/client.jar"] = "tamsel client bytes\n";
  });
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->log_lines[0].ends_with(kVia + " (verified identical, no put)"));
  EXPECT_TRUE(receipt->log_lines[1].ends_with(kVia + " (verified identical, no put)"));
  EXPECT_TRUE(receipt->log_lines[2].starts_with("published live/catalog.json "));
  EXPECT_EQ(std::count_if(uplink->calls.begin(), uplink->calls.end(),
                          [](const std::string& c) { return c.starts_with("put-if-absent"); }),
            0);
  EXPECT_EQ(std::count(uplink->calls.begin(), uplink->calls.end(), "invalidate"), 1);
}

// Each setup breaks one step, and the report counts only what became live before it. A divergent
// payload or a refused look-up stops execution before any write, and the refused look-up is a
// plain uplink failure rather than a partial publication. A failed write marks the outcome
// uncertain, while a lost race does not. The third document failing leaves both payloads plus the
// catalog and its sidecar live (4 objects).
TEST_F(ExecutionTest, FailuresAtEachStep) {
  using Setup = std::function<void(MemoryUplink&)>;
  const std::string setup_key = "live/launcher/setup.exe";
  const std::string client_key = "live/tamsel/1.4.0/client.jar";
  // The twelve production keys in upload order, as the invalidation failure case reports them.
  const std::string all_live =
      setup_key + "," + client_key +
      ",live/catalog.json,live/catalog.json.sig,live/launcher/manifest.json,live/launcher/manifest.json.sig,"
      "news/tamsel.json,news/tamsel.json.sig,quon/live/manifest.json,quon/live/manifest.json.sig,"
      "tamsel/live/manifest.json,tamsel/live/manifest.json.sig";
  const struct {
    const char* name;
    Setup setup;
    Outcome expected;
  } cases[] = {
      {"a payload present with other bytes",
       [&](MemoryUplink& u) { u.objects[client_key] = "other bytes of the same job\n"; },
       Outcome::refused("partial-publication", report(0, "", "verify " + client_key, false,
                                                      "immutable payload key already holds different bytes"))},
      {"a look-up refused before any write", [&](MemoryUplink& u) { u.fail = "head " + setup_key; },
       Outcome::refused("uplink-failed", "production uplink failed: boom")},
      {"the first payload write fails", [&](MemoryUplink& u) { u.fail = "put-if-absent " + setup_key; },
       Outcome::refused("partial-publication",
                        report(0, "", "put " + setup_key, true, "production uplink failed: boom"))},
      {"a concurrent create with other bytes",
       [&](MemoryUplink& u) { u.appear_on_put[client_key] = "raced in first\n"; },
       Outcome::refused("partial-publication",
                        report(1, setup_key, "put " + client_key, false, "publication graph invalid: lost"))},
      {"the third document write fails", [](MemoryUplink& u) { u.fail = "put live/launcher/manifest.json"; },
       Outcome::refused("partial-publication",
                        report(4, setup_key + "," + client_key + ",live/catalog.json,live/catalog.json.sig",
                               "put live/launcher/manifest.json", true, "production uplink failed: boom"))},
      {"the invalidation fails", [](MemoryUplink& u) { u.fail = "invalidate"; },
       Outcome::refused("partial-publication",
                        report(12, all_live, "create-invalidation", true, "production uplink failed: boom"))},
  };
  // Each case gets a fresh uplink through run, so no state carries over between cases.
  for (const auto& c : cases) {
    MemoryUplink* uplink = nullptr;
    EXPECT_EQ(outcome_of(run(uplink, *plan_, c.setup)), c.expected) << c.name;
  }
}

// Re-verification of the plan runs first and meets the missing bytes before any upload planning or
// write. The result is therefore a plain malformed refusal, not a partial-publication report. The
// helper is then checked on its own, and its text shows the staff prefix redacted.
TEST_F(ExecutionTest, AThirdUploadWithoutBytes) {
  // Drop the bytes of the third upload (the catalog) from an upload plan
  // the execution builds: the plan's own object bytes go missing.
  p::PublicationPlan plan = *plan_;
  plan.object_bytes.erase("staging/public/catalog.json");
  MemoryUplink* uplink = nullptr;
  // The re-verification sees it first.
  EXPECT_EQ(outcome_of(run(uplink, plan)), Outcome::other("malformed", "plan object has no bytes"));
  EXPECT_EQ(
      p::publish_refusal_text(p::partial_publication_missing_bytes({"a", "staff-0123abcd/b"}, "staff-0123abcd/c")),
      report(2, "a,staff-<REDACTED>/b", "verify staff-<REDACTED>/c", false, "production object has no bytes"));
}

// With the client's object and bytes removed from the plan, its manifest reference can only be met
// by an object already in production. Absent or different remote bytes are refused before any
// write. Identical bytes let the run pass.
TEST_F(ExecutionTest, AReferencedRemotePayloadIsVerified) {
  // A plan without the client's bytes: its reference must be met remotely.
  p::PublicationPlan plan = *plan_;
  const std::string staged = "staging/public/live/tamsel/1.4.0/client.jar";
  std::erase_if(plan.objects, [&](const p::PlanObject& o) { return o.key == staged; });
  plan.object_bytes.erase(staged);
  const std::string key = "live/tamsel/1.4.0/client.jar";
  const struct {
    const char* name;
    std::optional<std::string> remote;
    Outcome expected;
  } cases[] = {
      {"absent", std::nullopt,
       Outcome::refused("partial-publication",
                        report(0, "", "verify " + key, false,
                               "manifest references a payload with no verified bytes and no matching remote object"))},
      {"different", std::string("tamsel client bytes?\n"),
       Outcome::refused("partial-publication",
                        report(0, "", "verify " + key, false, "remote object diverges from the manifest reference"))},
      {"identical", std::string("tamsel client bytes\n"), Outcome::passed()},
  };
  for (const auto& c : cases) {
    MemoryUplink* uplink = nullptr;
    auto result = run(uplink, plan, [&](MemoryUplink& u) {
      if (c.remote) u.objects[key] = *c.remote;
    });
    EXPECT_EQ(outcome_of(result), c.expected) << c.name;
  }
}

// An uplink failure maps to an Io error carrying its text. Every other refusal maps to an
// invalid-argument error under the command name, prefixed with "publish refused (<code>): ".
TEST(PublishRefusalMessage, ToTheCommandsError) {
  using launcher_core::protocol::CoreError;
  EXPECT_EQ(p::publish_refusal_message(p::PublishRefusal::UplinkFailed{"x"}),
            CoreError(CoreError::Io{"production uplink failed: x"}));
  EXPECT_EQ(p::publish_refusal_message(p::malformed_refusal("plan object has no bytes")),
            CoreError(CoreError::InvalidArgument{
                "dev.publish_production",
                "publish refused (malformed): publication graph invalid: plan object has no bytes"}));
  // A partial refusal with no live keys and no prefix still renders the full report, with 0
  // objects and an empty key list.
  const p::PublishRefusal partial = p::partial_publication({}, "create-invalidation", true, std::nullopt, "d");
  EXPECT_EQ(p::publish_refusal_message(partial),
            CoreError(CoreError::InvalidArgument{
                "dev.publish_production",
                "publish refused (partial-publication): " + report(0, "", "create-invalidation", true, "d")}));
}

}  // namespace publication_execution_test
