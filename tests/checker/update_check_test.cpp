// Whole update checks against the loopback HTTP server: signed manifests
// fetched, verified against a trust store on disk, cached, turned into
// verdicts and recorded; the failures each channel can meet; cancellation.
#include "checker/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checker/checker_state.hpp"
#include "checker/update_fetch.hpp"
#include "crypto/sha256.hpp"
#include "document_edit.hpp"
#include "install/manifest_cache.hpp"
#include "log/log.hpp"
#include "openssl_signer.hpp"
#include "platform/testing/fixed_random.hpp"
#include "support/http_test_server.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/trust_store.hpp"
#include "trust/trust_store_file.hpp"

namespace {

namespace checker = launcher_core::checker;
namespace install = launcher_core::install;
namespace protocol = launcher_core::protocol;
namespace trust = launcher_core::trust;
namespace lc = launcher_core::catalog;
namespace crypto = launcher_core::crypto;
namespace lg = launcher_core::log;
using checker::GameChannel;
using protocol::CoreError;
using protocol::CoreEvent;

// A fixed clock in seconds. Every time below is an offset from it, for example a backoff until
// kNow + 1'800 or a poll a minute later at kNow + 60.
constexpr std::uint64_t kNow = 1'800'000'000;

// Read from the test data folder on each call, so every caller edits its own copy.
std::string fixture_manifest() {
  return tamctl_test::read_text(std::string(TAMCTL_TEST_DATA) + "/documents/manifest.json");
}

// A data root with a trust store on disk and an install root beneath it,
// and a release origin on the loopback that serves what a test puts there.
class Site {
 public:
  // Builds the install root from root_, opens the install store on it, and persists the given
  // trust store as trust-store.json beside it. The default store holds only the fixture anchor and
  // sets no manifest floors. A failed persist fails the test but does not stop construction.
  explicit Site(trust::PersistedTrustStore store = trust::trust_store_new(anchor()))
      : installs_(root_ / "installs"),
        store_(install::install_store_open(installs_, platform::posix_file_system(), platform::system_clock())) {
    auto written = trust::trust_store_persist(platform::posix_file_system(), store, root_ / "trust-store.json",
                                              platform::system_clock());
    EXPECT_TRUE(written);
  }

  static trust::TrustAnchor anchor() {
    // Pairs the fixture key id with the shared signer's public key, so sidecars made by sidecar()
    // verify against the persisted store.
    return trust::TrustAnchor{1, std::string(catalog_test::kFixtureKeyId), signer().public_key_hex()};
  }
  // One key for every case of the process; it goes, with its folder, when
  // the process ends.
  static const catalog_test::OpensslSigner& signer() {
    // A function-local static, built once on first use and then shared by every test in the
    // process.
    static const catalog_test::OpensslSigner one;
    return one;
  }

  // The fixture manifest made the release of `target` at `sequence`.
  static std::string manifest(const GameChannel& target, std::uint64_t sequence, double rollout = 1.0) {
    // String fields are wrapped in quotes so they stay JSON strings, while the sequence and the
    // rollout go in as bare numbers. This lets a case set a rollout such as 1.5 that the checker
    // must refuse.
    return document_edit::edited(fixture_manifest(), {{"game", "\"" + target.game + "\""},
                                                      {"channel", "\"" + target.channel + "\""},
                                                      {"release_sequence", std::to_string(sequence)},
                                                      {"rollout", fmt::format("{}", rollout)}});
  }
  // Signs exactly the given bytes, so a sidecar made for a different manifest, such as sequence 43
  // against a served 42, fails verification.
  static std::string sidecar(std::string_view bytes) { return signer().sidecar(lc::SigningRole::manifest, bytes); }

  // Serves the manifest and its sidecar; the manifest's digest.
  std::string serve(const GameChannel& target, const std::string& bytes) {
    route_manifest(target, {.body = bytes});
    route_sidecar(target, {.body = sidecar(bytes)});
    return crypto::sha256_hex(bytes);
  }
  void route_manifest(const GameChannel& target, test_support::Reply reply) {
    server_.route(path(target), std::move(reply));
  }
  void route_sidecar(const GameChannel& target, test_support::Reply reply) {
    server_.route(path(target) + ".sig", std::move(reply));
  }
  // The full URL of a target's manifest, which is the form that fetch error messages name. The
  // sidecar's URL is this with ".sig" appended.
  std::string url(const GameChannel& target) const { return server_.origin() + path(target); }

  checker::CheckerContext context(const std::atomic<bool>* cancel = nullptr) {
    // The same store and FixedRandom are used by every check of one Site, so the machine roll and
    // installs stay consistent across checks.
    checker::CheckerContext context{.state_dir = root_.path(), .cancel = cancel, .store = store_, .random = random_};
    context.http.proxy = "";
    // The stall limits are copied when a context is built, so a case must set stalls before it
    // calls check.
    context.stalls = stalls;
    return context;
  }

  // One check: fetch, then verify.
  std::expected<checker::CheckOutcome, CoreError> check(const std::vector<GameChannel>& targets,
                                                        std::uint64_t now = kNow,
                                                        checker::FetchForce force = checker::FetchForce::every_target,
                                                        const std::atomic<bool>* cancel = nullptr) {
    // A fresh context is built for each check so that the cancel flag passed in applies to this
    // check only.
    const auto run = context(cancel);
    const auto anchor = checker::CheckerAnchorSource::persisted();
    auto documents = checker::update_fetch_channel_documents(run, targets, server_.origin(), anchor, now, force);
    // A fetch-level error ends the check here and verify never runs. Failures of a single channel
    // do not take this path; they come back inside the outcome.
    if (!documents) return std::unexpected(documents.error());
    // Verify receives the same targets, anchor and time as the fetch. The outcome's summaries and
    // events follow the order of targets.
    return checker::update_check_verify(run, targets, anchor, now, *documents);
  }

  checker::CheckerState state() {
    // Loading uses the same FixedRandom as the checks, so any roll drawn while loading matches
    // theirs.
    auto loaded = checker::checker_state_load(platform::posix_file_system(), random_, root_.path());
    EXPECT_TRUE(loaded);
    // A failed load is marked as a test failure and then stands in as an empty state, so the test
    // can go on to its other expectations.
    return loaded.value_or(checker::CheckerState{});
  }
  trust::PersistedTrustStore trust_store() {
    // value() throws if the store cannot be loaded, which ends the test with an error.
    return trust::trust_store_load(platform::posix_file_system(), root_.path()).value().store;
  }
  std::string state_path() const { return root_ / "update-checker.json"; }
  const install::InstallStore& store() const { return store_; }
  const std::string& installs() const { return installs_; }

  // Public so that a case's setup can tighten the header or body stall limits before the check
  // runs.
  checker::FetchStalls stalls;

 private:
  static std::string path(const GameChannel& target) {
    // For example, /tamsel/live/manifest.json, with the sidecar at /tamsel/live/manifest.json.sig.
    return "/" + target.game + "/" + target.channel + "/manifest.json";
  }

  tamctl_test::TempDir root_;
  // Members are initialised in the order they are declared. installs_ comes after root_, which it
  // is built from, and before store_, which opens it.
  std::string installs_;
  install::InstallStore store_;
  platform::FixedRandom random_;
  test_support::HttpTestServer server_;
};

// Captures the checker's log for one test.
class CapturedLog {
 public:
  // Installs the capturing sink and keeps the previous one. Only records logged while this object
  // lives are seen, which is why tests create it just before the check they observe.
  CapturedLog() : previous_(lg::set_sink(sink_)) {}
  // Puts the previous sink back, so later tests log as before.
  ~CapturedLog() { lg::set_sink(previous_); }
  std::vector<lg::CaptureSink::Record> warnings() const {
    std::vector<lg::CaptureSink::Record> found;
    for (auto& record : sink_->records()) {
      if (record.level == lg::Level::warn) found.push_back(record);
    }
    return found;
  }
  std::size_t fetched() const {
    std::size_t count = 0;
    // Each matching record adds 1 (the comparison converts to 0 or 1), so two documents fetched
    // give 2.
    for (auto& record : sink_->records()) count += record.message == "update document fetched";
    return count;
  }

 private:
  std::shared_ptr<lg::CaptureSink> sink_ = std::make_shared<lg::CaptureSink>();
  std::shared_ptr<lg::Sink> previous_;
};

// Three channels across two games. Tests index summaries and events by this order.
const std::vector<GameChannel> kThree = {{"tamsel", "live"}, {"tamsel", "beta"}, {"quon", "live"}};

TEST(UpdateCheck, AFirstCheckRecordsCachesRaisesFloorsAndAnnouncesAndASecondChangesNothing) {
  Site site;
  std::vector<std::string> digests;
  // Serves sequences 42, 43 and 44, keeping each digest at the same index.
  for (std::size_t i = 0; i < kThree.size(); ++i) {
    digests.push_back(site.serve(kThree[i], Site::manifest(kThree[i], 42 + i)));
  }

  // The default force fetches every target, whatever is recorded as due.
  auto first = site.check(kThree);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->summaries.size(), 3u);
  ASSERT_EQ(first->events.size(), 3u);
  const auto trusted = site.trust_store();
  const auto state = site.state();
  for (std::size_t i = 0; i < kThree.size(); ++i) {
    const auto& [game, channel] = kThree[i];
    SCOPED_TRACE(game + "/" + channel);
    EXPECT_EQ(first->events[i], CoreEvent(CoreEvent::UpdateAvailable{game, channel, digests[i], 42 + i}));
    const auto& summary = first->summaries[i];
    // No installed version, the candidate's sequence as text, an update available, an eligible
    // verdict, and the check time kNow.
    EXPECT_EQ(summary, (protocol::UpdateSummary{game, channel, std::nullopt, std::to_string(42 + i), true,
                                                protocol::RolloutVerdict::eligible, false, kNow}));
    // A verified manifest raises the channel's floor in the persisted trust store to its own
    // sequence.
    EXPECT_EQ(trust::trust_manifest_floor(trusted, game, channel), 42 + i);
    // The manifest is cached under its digest in the verified area. The check is that the read
    // succeeded and found an entry.
    auto cached = install::manifest_cache_read(site.store(), game, channel, digests[i], install::CacheArea::verified);
    ASSERT_TRUE(cached && *cached);
    const auto& snapshot = state.channels.at(game + "/" + channel);
    EXPECT_EQ(snapshot.candidate_digest, digests[i]);
    EXPECT_EQ(snapshot.candidate_release_sequence, 42 + i);
    EXPECT_EQ(snapshot.last_successful_check, kNow);
    EXPECT_EQ(snapshot.backoff_until, 0u);
    EXPECT_EQ(snapshot.rollout_verdict, "eligible");
  }

  // The bytes and modification time are kept to show that the later checks leave the state file
  // untouched.
  const std::string bytes = tamctl_test::read_text(site.state_path());
  const auto mtime = std::filesystem::last_write_time(site.state_path());
  // Forced again at the same second, then polled a minute later when
  // nothing is due yet.
  auto again = site.check(kThree);
  ASSERT_TRUE(again) << again.error().display();
  // The same candidate as before is not announced a second time, but the summaries repeat
  // unchanged.
  EXPECT_TRUE(again->events.empty());
  EXPECT_EQ(again->summaries, first->summaries);
  // Created only now, so the fetch count below covers the poll alone and not the forced check
  // before it.
  CapturedLog log;
  auto polled = site.check(kThree, kNow + 60, checker::FetchForce::due_only);
  ASSERT_TRUE(polled) << polled.error().display();
  EXPECT_TRUE(polled->events.empty());
  // At kNow + 60 no channel is due under due_only, so nothing is fetched, and the file's bytes and
  // mtime stay as they were.
  EXPECT_EQ(log.fetched(), 0u);
  EXPECT_EQ(tamctl_test::read_text(site.state_path()), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(site.state_path()), mtime);
}

// Every case keeps the check as a whole successful. The failure shows up as a check_failed
// summary, a 30-minute backoff (1'800 seconds), and exactly one warning whose third field carries
// the reason.
TEST(UpdateCheck, EachFailureBacksTheChannelOffAndIsLoggedWithItsReason) {
  const GameChannel live{"tamsel", "live"};
  const std::string good = Site::manifest(live, 42);
  struct Case {
    std::string name;
    std::function<void(Site&)> setup;
    std::function<std::string(const Site&)> reason;
  };
  const Case cases[] = {
      {"missing manifest", [&](Site& site) { site.route_sidecar(live, {.body = Site::sidecar(good)}); },
       // The error page is fetched like any body; it is no signed document.
       [&](const Site&) { return std::string("trusted verification failed: signature verification failed"); }},
      {"manifest over its bound",
       [&](Site& site) {
         site.route_sidecar(live, {.body = Site::sidecar(good)});
         // One byte over the manifest bound, so the fetch is refused before any verification takes
         // place.
         site.route_manifest(live, {.body = std::string(checker::kManifestMaxBytes + 1, 'x')});
       },
       [&](const Site& site) {
         return "fetch failed: io error: update response exceeds the size bound for " + site.url(live);
       }},
      {"sidecar over its bound",
       [&](Site& site) {
         // Only the sidecar goes over its own bound, and the error names the .sig URL.
         site.route_sidecar(live, {.body = std::string(checker::kSidecarMaxBytes + 1, 'x')});
         site.route_manifest(live, {.body = good});
       },
       [&](const Site& site) {
         return "fetch failed: io error: update response exceeds the size bound for " + site.url(live) + ".sig";
       }},
      {"headers too late",
       [&](Site& site) {
         // The sidecar is fetched beside the manifest under the same stall
         // limit, which it must not reach: the limit is far longer than a
         // loopback answer takes on a busy machine, and the manifest's
         // delay far longer than the limit.
         site.stalls.header = std::chrono::seconds{1};
         site.serve(live, good);
         site.route_manifest(live, {.body = good, .header_delay = std::chrono::seconds{30}});
       },
       [&](const Site& site) { return "fetch failed: io error: http response headers stalled for " + site.url(live); }},
      {"manifest dribbled out",
       [&](Site& site) {
         // About a second in all: each piece well inside the body stall,
         // the whole well outside it.
         site.stalls.body = std::chrono::milliseconds{300};
         site.route_sidecar(live, {.body = Site::sidecar(good)});
         site.route_manifest(
             live, {.body = good, .dribble = test_support::Reply::Dribble{128, std::chrono::milliseconds{40}}});
       },
       [&](const Site& site) { return "fetch failed: io error: http body stalled for " + site.url(live); }},
      {"bad signature",
       [&](Site& site) {
         site.route_manifest(live, {.body = good});
         // A sidecar signed over the sequence 43 manifest, so it does not match the served
         // sequence 42 bytes.
         site.route_sidecar(live, {.body = Site::sidecar(Site::manifest(live, 43))});
       },
       [](const Site&) { return std::string("trusted verification failed: signature verification failed"); }},
      {"sequence below the floor", [&](Site& site) { site.serve(live, good); },
       [](const Site&) { return std::string("trusted verification failed: stale sequence 42 below minimum 50"); }},
      {"rollout out of range", [&](Site& site) { site.serve(live, Site::manifest(live, 42, 1.5)); },
       [](const Site&) { return std::string("rollout 1.5 is outside 0 to 1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto floors = trust::trust_store_new(Site::anchor());
    // A floor of 50 above the served sequence 42 gives "stale sequence 42 below minimum 50".
    if (c.name == "sequence below the floor") floors.manifest_floors["tamsel/live"] = 50;
    Site site(floors);
    c.setup(site);
    CapturedLog log;
    auto outcome = site.check({live});
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->events.empty());
    ASSERT_EQ(outcome->summaries.size(), 1u);
    EXPECT_EQ(outcome->summaries[0].rollout_verdict, protocol::RolloutVerdict::check_failed);
    EXPECT_EQ(outcome->summaries[0].last_checked, kNow);
    const auto snapshot = site.state().channels.at("tamsel/live");
    EXPECT_EQ(snapshot.last_attempt, kNow);
    // The first failure waits 1'800 seconds from the attempt. The next test shows that this wait
    // doubles.
    EXPECT_EQ(snapshot.backoff_until, kNow + 1'800);
    EXPECT_EQ(snapshot.rollout_verdict, "check_failed");
    const auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "launcher_core::checker");
    ASSERT_EQ(warnings[0].fields.size(), 3u);
    // The reason is built from the Site after setup so that URL-bearing messages carry this
    // server's own origin.
    EXPECT_EQ(warnings[0].fields[2].value, c.reason(site));
  }
}

TEST(UpdateCheck, ConsecutiveFailuresDoubleTheWaitAndASuccessEndsIt) {
  const GameChannel live{"tamsel", "live"};
  Site site;
  // Nothing is served, so this forced check fails and the first backoff of 1'800 seconds is
  // recorded.
  ASSERT_TRUE(site.check({live}));
  EXPECT_EQ(site.state().channels.at("tamsel/live").backoff_until, kNow + 1'800);
  // Not due inside the backoff: nothing is fetched.
  CapturedLog log;
  // kNow + 1'000 is still before backoff_until, so under due_only no document is fetched.
  ASSERT_TRUE(site.check({live}, kNow + 1'000, checker::FetchForce::due_only));
  EXPECT_EQ(log.fetched(), 0u);
  // At exactly kNow + 1'800 the channel is due again; both the manifest and its sidecar are
  // fetched, giving 2.
  ASSERT_TRUE(site.check({live}, kNow + 1'800, checker::FetchForce::due_only));
  EXPECT_EQ(log.fetched(), 2u);
  // The second failure doubles the wait to 3'600 seconds from this attempt: kNow + 1'800 + 3'600,
  // which is kNow + 5'400.
  EXPECT_EQ(site.state().channels.at("tamsel/live").backoff_until, kNow + 1'800 + 3'600);

  site.serve(live, Site::manifest(live, 42));
  // A forced success at kNow + 6'000 sets the backoff back to 0 and the verdict to eligible.
  ASSERT_TRUE(site.check({live}, kNow + 6'000));
  const auto snapshot = site.state().channels.at("tamsel/live");
  EXPECT_EQ(snapshot.backoff_until, 0u);
  EXPECT_EQ(snapshot.rollout_verdict, "eligible");
}

TEST(UpdateCheck, OnlySomeChannelsFailingLogsNoWarning) {
  Site site;
  site.serve(kThree[0], Site::manifest(kThree[0], 42));
  CapturedLog log;
  // Only the first channel is served, so two of the three fail. A lone failing channel logs a
  // warning in the test above, but this mix logs none.
  auto outcome = site.check(kThree);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->summaries[1].rollout_verdict, protocol::RolloutVerdict::check_failed);
  EXPECT_TRUE(log.warnings().empty());
}

TEST(UpdateCheck, ACancelledCheckSavesNothing) {
  const GameChannel live{"tamsel", "live"};
  Site site;
  site.serve(live, Site::manifest(live, 42));
  std::atomic<bool> cancel{true};
  // With cancel already set, the check returns Cancelled carrying "scheduler-poll" instead of an
  // outcome.
  auto before = site.check({live}, kNow, checker::FetchForce::every_target, &cancel);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), CoreError(CoreError::Cancelled{"scheduler-poll"}));

  // Set while the documents are in flight: the verify step stops first.
  cancel = false;
  const auto run = site.context(&cancel);
  // The last argument stands in for the network: it raises cancel and returns one empty body for
  // each request. The fetch still succeeds, which leaves the stop to verify.
  auto documents =
      checker::update_fetch_channel_documents(run, {live}, std::nullopt, {}, kNow, checker::FetchForce::due_only,
                                              [&](const std::vector<checker::UpdateFetchRequest>& r) {
                                                cancel = true;
                                                return checker::FetchResults(r.size(), std::string());
                                              });
  ASSERT_TRUE(documents);
  auto verified = checker::update_check_verify(run, {live}, {}, kNow, *documents);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), CoreError(CoreError::Cancelled{"scheduler-poll"}));
  // The cancelled verify writes no state file at all.
  EXPECT_FALSE(std::filesystem::exists(site.state_path()));
}

TEST(UpdateCheck, ANewerCandidateIsAnnouncedAgain) {
  const GameChannel live{"tamsel", "live"};
  Site site;
  site.serve(live, Site::manifest(live, 42));
  ASSERT_EQ(site.check({live})->events.size(), 1u);
  const std::string newer = site.serve(live, Site::manifest(live, 43));
  // A new digest at sequence 43 is announced even one second later, unlike the unchanged candidate
  // in the first test.
  auto outcome = site.check({live}, kNow + 1);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->events.size(), 1u);
  EXPECT_EQ(outcome->events[0], CoreEvent(CoreEvent::UpdateAvailable{"tamsel", "live", newer, 43}));
}

TEST(UpdateCheck, AQuarantinedCandidateFallsBackToTheKnownGoodReleaseWhenThatIsNotQuarantinedItself) {
  const GameChannel live{"tamsel", "live"};
  const struct {
    std::string name;
    bool known_good;
    bool good_quarantined;
  } cases[] = {
      {"fallback", true, false},
      // The previous good generation is the crash-loop fallback, not a
      // release to offer.
      {"no known good release", false, false},
      {"known good quarantined too", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    const std::string bytes = Site::manifest(live, 42);
    const std::string digest = site.serve(live, bytes);
    // Places generations 39 and 40, used as the previous good and the active one.
    const auto previous = tamctl_test::place_fixture_generation(site.installs(), "tamsel", "live", 39, {}, 1);
    const auto good = tamctl_test::place_fixture_generation(site.installs(), "tamsel", "live", 40, {}, 2);
    install::ActivationRecord record;
    record.active = good;
    record.previous_good = previous;
    if (c.known_good) record.known_good = good;
    // The served candidate stays quarantined until kNow + 100, so it is still quarantined at the
    // check time kNow.
    record.quarantine[digest].quarantined_until = kNow + 100;
    if (c.good_quarantined) record.quarantine[good.digest].quarantined_until = kNow + 100;
    tamctl_test::write_fixture_activation(site.installs(), "tamsel", "live", record);

    auto outcome = site.check({live});
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->events.empty());
    EXPECT_EQ(outcome->summaries[0].rollout_verdict, protocol::RolloutVerdict::quarantined);
    const auto snapshot = site.state().channels.at("tamsel/live");
    EXPECT_EQ(snapshot.rollout_verdict, "quarantined");
    EXPECT_EQ(snapshot.installed_digest, good.digest);
    // Only a known-good generation that is not itself quarantined becomes the candidate, here
    // digest 40 with sequence 40. Otherwise no candidate is recorded, even when previous_good is
    // set.
    if (c.known_good && !c.good_quarantined) {
      EXPECT_EQ(snapshot.candidate_digest, good.digest);
      EXPECT_EQ(snapshot.candidate_release_sequence, 40u);
    } else {
      EXPECT_EQ(snapshot.candidate_digest, std::nullopt);
      EXPECT_EQ(snapshot.candidate_release_sequence, std::nullopt);
    }
  }
}

// Writes a state file of its own the second time a roll is drawn: as if
// the self-update check created the file while this check ran.
class RandomThatWritesTheState final : public platform::RandomSource {
 public:
  explicit RandomThatWritesTheState(std::string path) : path_(std::move(path)) {}
  void fill(std::span<std::byte> out) override {
    // On the second draw only, a state file holding roll 0.5 is written before the bytes are
    // filled. Every draw yields zero bytes.
    if (++draws_ == 2) std::ofstream(path_) << R"({"schema":1,"machine_roll":0.5})";
    for (auto& b : out) b = std::byte{0};
  }

 private:
  std::string path_;
  int draws_ = 0;
};

// The file that appears mid-check wins on machine_roll (0.5), and this check's channel entry is
// still added to it.
TEST(UpdateCheck, AStateFileThatAppearedDuringTheCheckKeepsItsMachineRoll) {
  const GameChannel live{"tamsel", "live"};
  Site site;
  site.serve(live, Site::manifest(live, 42, 0.4));
  RandomThatWritesTheState random(site.state_path());
  auto run = site.context();
  // A copy of the Site context with only the random source replaced, so the file appears during
  // this check.
  checker::CheckerContext raced{.state_dir = run.state_dir, .store = run.store, .random = random, .http = run.http};
  auto documents = checker::update_fetch_channel_documents(
      raced, {live}, std::nullopt, {}, kNow, checker::FetchForce::every_target,
      [](const std::vector<checker::UpdateFetchRequest>& r) { return checker::FetchResults(r.size(), std::string()); });
  ASSERT_TRUE(documents);
  ASSERT_TRUE(checker::update_check_verify(raced, {live}, {}, kNow, *documents));
  const auto state = site.state();
  EXPECT_EQ(state.machine_roll, 0.5);
  EXPECT_TRUE(state.channels.contains("tamsel/live"));
}

TEST(UpdateFetch, BodiesUpToTheirBoundAreTakenWhole) {
  test_support::HttpTestServer server;
  server.route("/exact", {.body = std::string(checker::kManifestMaxBytes, 'm')});
  server.route("/over", {.body = std::string(checker::kManifestMaxBytes + 1, 'm')});
  server.route("/sig", {.body = std::string(checker::kSidecarMaxBytes, 's')});
  launcher_core::network::HttpClientSettings http;
  http.proxy = "";
  // Each request carries its own byte bound, and results come back in request order.
  auto results = checker::update_fetch_documents({{server.origin() + "/exact", checker::kManifestMaxBytes},
                                                  {server.origin() + "/over", checker::kManifestMaxBytes},
                                                  {server.origin() + "/sig", checker::kSidecarMaxBytes}},
                                                 http);
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0]);
  // A body of exactly its bound is taken whole, while one byte more is refused with an Io error
  // that names the URL.
  EXPECT_EQ(results[0]->size(), checker::kManifestMaxBytes);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error(),
            CoreError(CoreError::Io{"update response exceeds the size bound for " + server.origin() + "/over"}));
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(results[2]->size(), checker::kSidecarMaxBytes);
}

}  // namespace
