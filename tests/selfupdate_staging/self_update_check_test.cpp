// The launcher release check: the release verified under the trust the
// mode allows, its payload for this platform compared with the generation
// that runs, and the rollout, the minimum version and the downgrade rules
// deciding whether an update is offered. A check writes nothing but the
// checker state of a data root that has none.
#include "selfupdate_staging/self_update_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "launcher_generations/launcher_generation_fixture.hpp"
#include "openssl_signer.hpp"
#include "platform/testing/fixed_random.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "selfupdate_staging/launcher_release_fixture.hpp"
#include "support/io_outcome.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace su = launcher_core::selfupdate_staging;
namespace sr = launcher_core::selfupdate_records;
namespace checker = launcher_core::checker;
using launcher_core::catalog::SigningRole;
using release_test::LauncherRelease;
using selfupdate_test::posix;
using selfupdate_test::put_text;

// The check's clock; a release expires at not_after, which the fixture sets far later and one case
// sets to kNow - 1.
constexpr std::uint64_t kNow = 1'700'000'000;

// Refusals of the signed document report a code after "found", such as bad-signature or
// wrong-target.
std::string mismatch(const std::string& code) {
  return "verification mismatch for 'launcher-manifest' in 'self-update': expected vendor-signed launcher release, "
         "found " +
         code;
}

std::string refusal(const std::string& message) { return "invalid argument for 'self_update_check': " + message; }

// The decisions of an outcome: "available", "enrolled" and "required" for
// those that hold, "none" when none does.
std::string decided(const su::SelfUpdateCheckOutcome& outcome) {
  // Words come in the fixed order available, enrolled, required, so one string compares a whole
  // decision.
  std::string words;
  for (const auto& [holds, word] : {std::pair{outcome.update_available, "available"},
                                    std::pair{outcome.enrolled, "enrolled"}, std::pair{outcome.required, "required"}}) {
    if (holds) words += (words.empty() ? "" : " ") + std::string(word);
  }
  return words.empty() ? "none" : words;
}

// How one check differs from the plain one.
// How one check differs from the plain one.
struct Options {
  // early becomes early_enrollment; mode defaults to dev, where fixture anchors are accepted.
  bool early = false;
  su::TrustMode mode = su::TrustMode::dev;
  std::optional<su::TrustAnchorSource> anchor;  // none: the signer's key
  std::optional<std::string> sidecar;           // none: the release signed by the signer
  // When set, replaces both fetched answers; otherwise the release text and its sidecar are
  // served.
  std::optional<checker::FetchResults> fetched;
};

class LauncherCheck : public ::testing::Test {
 protected:
  using install_store_ptr = const launcher_core::install::InstallStore*;

  void SetUp() override {
    // The running generation, version 1.2.3 and named by the pointer, is what releases are
    // compared with.
    running_ = generation_test::make_generation(root_ / "gen", {{"tamctl.AppImage", "the launcher"}}, "1.2.3");
    ASSERT_TRUE(sr::generation_pointer_write(posix(), layout(), {root_ / "gen", running_}));
    // The machine's roll of 0.5 is stored as checker state; rollout enrolls this machine only when
    // a release's fraction exceeds it.
    roll(0.5);
  }

  [[nodiscard]] sr::SelfUpdateLayout layout() const { return sr::SelfUpdateLayout::of_root(root_.path()); }
  // Writes the checker state directly with the given roll, replacing what was there.
  void roll(double value) const {
    put_text(root_ / "update-checker.json", fmt::format(R"({{"schema":1,"machine_roll":{}}})", value));
  }
  // No value removes the floors file; a value sets the live channel's floor on the release
  // sequence.
  void floor(std::optional<std::uint64_t> live) const {
    fs::remove(root_ / "launcher-release-floors.json");
    if (live)
      put_text(root_ / "launcher-release-floors.json", fmt::format(R"({{"schema":1,"floors":{{"live":{}}}}})", *live));
  }

  // A release of another build than the one running.
  [[nodiscard]] LauncherRelease another_build() const {
    LauncherRelease release;
    // A build identity of 64 'a' differs from the running one, so an update can be available.
    release.platforms[0].build_identity = std::string(64, 'a');
    return release;
  }

  su::SelfUpdateCheckInput input(const Options& options = {}) const {
    su::SelfUpdateCheckInput in;
    // The default anchor is a fixture of the signer's public key under the fixture key id, which
    // dev mode accepts.
    in.trust_anchor = options.anchor.value_or(
        su::TrustAnchorSource::fixture(std::string(catalog_test::kFixtureKeyId), signer_.public_key_hex()));
    in.layout = layout();
    in.channel = "live";
    // The origin the manifest and sidecar URLs are formed from.
    in.release_source = su::ReleaseEndpoint{"http://127.0.0.1:1"};
    in.now_secs = kNow;
    in.early_enrollment = options.early;
    in.mode = options.mode;
    return in;
  }

  // The check of `release`, served as the fetched documents.
  sr::SelfUpdateResult<su::SelfUpdateCheckOutcome> check(const LauncherRelease& release, const Options& options = {},
                                                         const install_store_ptr store = nullptr) {
    const std::string text = release.json();
    // The sidecar defaults to the signer's launcher-role signature over exactly the served text.
    const std::string sidecar = options.sidecar.value_or(signer_.sidecar(SigningRole::launcher, text));
    checker::FetchResults served = options.fetched.value_or(checker::FetchResults{text, sidecar});
    requested_.clear();
    // The fetch's function records each requested URL and answers with the prepared documents.
    const su::ReleaseDocumentFetch fetch{http_, {}, [&](const auto& requests) {
                                           for (const auto& r : requests) requested_.push_back(r.url);
                                           return served;
                                         }};
    su::SelfUpdateCheckInput in = input(options);
    // A null store means the roll drawn on a first check is not kept, as the end of the roll test
    // shows.
    in.install_store = store;
    return su::run_self_update_check(services(), fetch, in);
  }
  // The real services but for the random source a first roll is drawn from.
  platform::Services services() { return tamctl_test::real_services_with({.files = &posix(), .random = &random_}); }
  // A success shows its decision words, a failure its message with the root as D.
  std::string shown(const sr::SelfUpdateResult<su::SelfUpdateCheckOutcome>& outcome) const {
    return outcome ? decided(*outcome) : tamctl_test::with_d(outcome.error().display(), root_.path());
  }

  tamctl_test::TempDir root_;
  std::string running_;
  catalog_test::OpensslSigner signer_;
  platform::FixedRandom random_;
  launcher_core::network::HttpClientSettings http_;
  std::vector<std::string> requested_;
};

// Worked against a roll of 0.5 and sequence 7: fraction 1.0 enrolls while 0.3 and 0.5 do not,
// early enrollment admits 0.3 but not 0.0, a floor of 8 withholds the offer while 7 allows it, the
// running build and an older version are not available, and a minimum above this program makes the
// update required even at fraction 0.
TEST_F(LauncherCheck, DecidesWhetherAnUpdateIsOffered) {
  const struct {
    const char* what;
    std::function<void(LauncherRelease&)> change;
    std::optional<std::uint64_t> floor;
    bool early;
    std::string decided;
  } cases[] = {
      {"another build, every machine enrolled", [](LauncherRelease&) {}, {}, false, "available enrolled"},
      {"the running build",
       [&](LauncherRelease& r) { r.platforms[0].build_identity = running_; },
       {},
       false,
       "enrolled"},
      {"the running build with a minimum above this program",
       [&](LauncherRelease& r) {
         // The running build is not offered even with a minimum above this program, and required
         // is not set either.
         r.platforms[0].build_identity = running_;
         r.minimum_version = "0.1.29";
       },
       {},
       false,
       "enrolled"},
      {"the same version in another build",
       [](LauncherRelease& r) { r.version = "1.2.3"; },
       {},
       false,
       "available enrolled"},
      {"an older version", [](LauncherRelease& r) { r.version = "1.2.2"; }, {}, false, "enrolled"},
      {"an older version that is required",
       [](LauncherRelease& r) {
         // An older release with a minimum above this program is reported required but not
         // available, and its fraction of 0 keeps it from enrolling.
         r.version = "1.2.2";
         r.rollout_fraction = 0.0;
         r.minimum_version = "0.1.29";
       },
       {},
       false,
       "required"},
      {"a sequence below the channel's floor", [](LauncherRelease&) {}, 8, false, "enrolled"},
      {"a sequence at the channel's floor", [](LauncherRelease&) {}, 7, false, "available enrolled"},
      {"a fraction below the roll", [](LauncherRelease& r) { r.rollout_fraction = 0.3; }, {}, false, "none"},
      {"a fraction below the roll, enrolled early",
       [](LauncherRelease& r) { r.rollout_fraction = 0.3; },
       {},
       true,
       "available enrolled"},
      {"a fraction equal to the roll", [](LauncherRelease& r) { r.rollout_fraction = 0.5; }, {}, false, "none"},
      {"a fraction of zero, enrolled early", [](LauncherRelease& r) { r.rollout_fraction = 0.0; }, {}, true, "none"},
      {"a minimum above this program",
       [](LauncherRelease& r) {
         r.rollout_fraction = 0.0;
         r.minimum_version = "0.1.29";
       },
       {},
       false,
       "available required"},
      {"a minimum equal to this program",
       [](LauncherRelease& r) {
         // A minimum equal to this program's version does not require the update; only one above
         // it does.
         r.rollout_fraction = 0.0;
         r.minimum_version = "0.1.28";
       },
       {},
       false,
       "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from another build of the default release and resets the floor.
    LauncherRelease release = another_build();
    c.change(release);
    floor(c.floor);
    // Each case runs with its early flag; every other option is the default.
    EXPECT_EQ(shown(check(release, {.early = c.early})), c.decided);
  }
}

// A running generation whose version is no dotted number ("nightly") has
// no known order against any release: every other build may be offered,
// the floor still judging.
TEST_F(LauncherCheck, AnActiveVersionOfUnknownOrderIsOfferedUpdatesTheFloorAllows) {
  const std::string nightly =
      generation_test::make_generation(root_ / "nightly", {{"tamctl.AppImage", "a nightly launcher"}}, "nightly");
  // The pointer now names the nightly generation, so version comparisons have nothing to order
  // against.
  ASSERT_TRUE(sr::generation_pointer_write(posix(), layout(), {root_ / "nightly", nightly}));
  const struct {
    const char* what;
    std::function<void(LauncherRelease&)> change;
    std::optional<std::uint64_t> floor;
    std::string decided;
  } cases[] = {
      {"a newer-looking release", [](LauncherRelease&) {}, {}, "available enrolled"},
      {"an older-looking release", [](LauncherRelease& r) { r.version = "0.0.1"; }, {}, "available enrolled"},
      {"a required release",
       [](LauncherRelease& r) {
         r.rollout_fraction = 0.0;
         r.minimum_version = "0.1.29";
       },
       {},
       "available required"},
      {"a sequence below the channel's floor", [](LauncherRelease&) {}, 8, "enrolled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherRelease release = another_build();
    c.change(release);
    floor(c.floor);
    EXPECT_EQ(shown(check(release)), c.decided);
  }
}

TEST_F(LauncherCheck, AnOfferCarriesTheReleaseAndItsPayload) {
  LauncherRelease release = another_build();
  release.rollout_fraction = 0.75;
  auto outcome = check(release);
  ASSERT_TRUE(outcome) << outcome.error().display();
  // The outcome carries the release's version, sequence, URL, digest and build identity, its
  // fraction 0.75, the machine roll 0.5 and the payload size 100.
  EXPECT_EQ(*outcome, (su::SelfUpdateCheckOutcome{"1.3.0", 7, release.platforms[0].url, std::string(64, 'b'),
                                                  std::string(64, 'a'), 0.75, 0.5, 100, true, false, true}));
  // Exactly two requests, the manifest and its sidecar, under the origin, the channel and
  // launcher.
  EXPECT_EQ(requested_, (std::vector<std::string>{"http://127.0.0.1:1/live/launcher/manifest.json",
                                                  "http://127.0.0.1:1/live/launcher/manifest.json.sig"}));
}

TEST_F(LauncherCheck, RefusesWhatCannotBeTrustedOrUsed) {
  catalog_test::OpensslSigner stranger;
  // A valid launcher-role signature, but over "{}" rather than the release text.
  const std::string signed_other = signer_.sidecar(SigningRole::launcher, "{}");
  const struct {
    const char* what;
    std::function<void(LauncherRelease&, Options&)> change;
    std::string failure;
  } cases[] = {
      {"a signature of another document", [&](LauncherRelease&, Options& o) { o.sidecar = signed_other; },
       mismatch("bad-signature")},
      {"a signature by another key under the same id",
       [&](LauncherRelease& r, Options& o) { o.sidecar = stranger.sidecar(SigningRole::launcher, r.json()); },
       mismatch("bad-signature")},
      {"a signature by a key the anchor is not",
       [&](LauncherRelease& r, Options& o) {
         // Under another key id, which the fixture anchor does not hold, the failure is
         // untrusted-key rather than bad-signature.
         r.key_id = "other-key-02";
         o.sidecar = stranger.sidecar(SigningRole::launcher, r.json(), "other-key-02");
       },
       mismatch("untrusted-key")},
      {"a signature for another role",
       [&](LauncherRelease& r, Options& o) { o.sidecar = signer_.sidecar(SigningRole::manifest, r.json()); },
       mismatch("wrong-target")},
      {"an expired release", [](LauncherRelease& r, Options&) { r.not_after = kNow - 1; }, mismatch("expired")},
      {"no payload for this platform", [](LauncherRelease& r, Options&) { r.platforms[0].os = "windows"; },
       mismatch("wrong-target")},
      {"a release of another channel", [](LauncherRelease& r, Options&) { r.channel = "beta"; },
       mismatch("wrong-target")},
      {"a release without a rollout fraction",
       [](LauncherRelease& r, Options&) {
         // The schema is lowered and the fraction removed; the check refuses rather than assume
         // any rollout.
         r.schema = 1;
         r.rollout_fraction.reset();
       },
       refusal("launcher release carries no signed rollout fraction; refusing closed")},
      {"a payload without a build identity",
       [](LauncherRelease& r, Options&) { r.platforms[0].build_identity.reset(); },
       refusal("launcher platform entry carries no signed build identity")},
      {"a fetch that answers the document only",
       [](LauncherRelease& r, Options& o) { o.fetched = checker::FetchResults{r.json()}; },
       "io error: self-update fetch returned no document"},
      {"a failed fetch",
       [](LauncherRelease& r, Options& o) {
         // The sidecar's slot holds an I/O error, which the check reports as given.
         o.fetched = checker::FetchResults{
             r.json(),
             std::unexpected(launcher_core::protocol::CoreError(launcher_core::protocol::CoreError::Io{"gone"}))};
       },
       "io error: gone"},
      {"the development test root in production",
       [](LauncherRelease&, Options& o) {
         o.mode = su::TrustMode::production;
         // Production refuses both the development test root and the default fixture anchor.
         o.anchor = su::TrustAnchorSource::dev_test_root();
       },
       refusal("fixture trust anchors are dev-only; refused in production mode")},
      {"a fixture key in production", [](LauncherRelease&, Options& o) { o.mode = su::TrustMode::production; },
       refusal("fixture trust anchors are dev-only; refused in production mode")},
      {"an unusable fixture key",
       [](LauncherRelease&, Options& o) { o.anchor = su::TrustAnchorSource::fixture("fixture-key-01", "zz"); },
       refusal("unusable fixture trust anchor: bad-sidecar")},
      {"production without a trust store",
       [](LauncherRelease&, Options& o) {
         o.mode = su::TrustMode::production;
         // In production, a persisted anchor with no trust store in the root gives
         // no-trust-anchor.
         o.anchor = su::TrustAnchorSource::persisted();
       },
       mismatch("no-trust-anchor")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh release and options for each case, so no change carries over.
    LauncherRelease release = another_build();
    Options options;
    c.change(release, options);
    EXPECT_EQ(shown(check(release, options)), c.failure);
  }
}

TEST_F(LauncherCheck, DevModeVerifiesAPersistedSelectionAgainstTheDevelopmentRootAlone) {
  // A trust store in the root would trust the signer; dev mode never reads
  // it, so the signer's release does not verify and the store's corruption
  // does not matter either.
  put_text(root_ / "trust-store.json", "{");
  // The persisted selection in dev mode is checked against the development root, which does not
  // hold the signer's key.
  EXPECT_EQ(shown(check(another_build(), {.anchor = su::TrustAnchorSource::persisted()})), mismatch("untrusted-key"));
  EXPECT_EQ(shown(check(another_build(), {.anchor = su::TrustAnchorSource::dev_test_root()})),
            mismatch("untrusted-key"));
  // The corrupt store is left exactly as it was.
  EXPECT_EQ(tamctl_test::read_text(root_ / "trust-store.json"), "{");
}

TEST_F(LauncherCheck, NeedsTheGenerationPointerAndReadableFloors) {
  put_text(root_ / "launcher-release-floors.json", "[");
  // Malformed floors are an I/O error naming the file, reported while the pointer still exists.
  EXPECT_EQ(shown(check(another_build())),
            "io error: launcher release floors are malformed at D/launcher-release-floors.json: " +
                std::string("EOF while parsing a list at line 1 column 1"));
  fs::remove(root_ / "current-generation.json");
  // Without the pointer there is no running generation to compare with, and the check refuses.
  EXPECT_EQ(shown(check(another_build())), refusal("no installed generation pointer; installer repair is required"));
}

TEST_F(LauncherCheck, TheFirstCheckOfARootKeepsItsRollAndWritesNothingElse) {
  fs::remove(root_ / "update-checker.json");
  // An install store makes the first check keep its drawn roll in update-checker.json.
  const auto store = launcher_core::install::install_store_open(root_ / "installs", posix(), platform::system_clock());
  const auto before = selfupdate_test::entries(root_.path());
  auto first = check(another_build(), {}, &store);
  ASSERT_TRUE(first) << first.error().display();
  auto after = selfupdate_test::entries(root_.path());
  // Apart from the new checker state, the root's entries are the ones from before the check.
  std::erase(after, "update-checker.json");
  EXPECT_EQ(after, before);
  auto second = check(another_build(), {}, &store);
  ASSERT_TRUE(second);
  // The second check reads the stored roll instead of drawing a new one.
  EXPECT_EQ(second->machine_roll, first->machine_roll);

  // Without an install store the roll is drawn for this check only.
  fs::remove(root_ / "update-checker.json");
  ASSERT_TRUE(check(another_build()));
  EXPECT_FALSE(fs::exists(root_ / "update-checker.json"));
}

TEST_F(LauncherCheck, AFixtureIsReadInDevModeOnly) {
  const LauncherRelease release = another_build();
  // The release and its launcher-role sidecar written as files, plus a link to the release.
  put_text(root_ / "release.json", release.json());
  put_text(root_ / "release.json.sig", signer_.sidecar(SigningRole::launcher, release.json()));
  fs::create_symlink(root_ / "release.json", root_ / "linked.json");
  // The fetch has no function; with a fixture source, the documents come from files.
  const su::ReleaseDocumentFetch fetch{http_, {}, {}};
  auto with_fixture = [&](su::TrustMode mode, const std::string& manifest) {
    su::SelfUpdateCheckInput in = input({.mode = mode});
    // The manifest is read from the name given and the sidecar from release.json.sig.
    in.release_source = su::ReleaseFixture{root_ / manifest, root_ / "release.json.sig"};
    return shown(su::run_self_update_check(services(), fetch, in));
  };
  // Dev mode reads the fixture and decides as it would for the fetched release.
  EXPECT_EQ(with_fixture(su::TrustMode::dev, "release.json"), "available enrolled");
  EXPECT_EQ(with_fixture(su::TrustMode::production, "release.json"),
            refusal("fixture manifest input is dev-only; refused in production mode"));
  // A symbolic link at the manifest's name is refused rather than followed.
  EXPECT_EQ(with_fixture(su::TrustMode::dev, "linked.json"),
            "io error: fixture manifest read failed at D/linked.json: is a symbolic link");
}

TEST(LauncherReleaseUrls, DropTheOriginsTrailingSlashes) {
  for (const char* origin : {"https://r.example", "https://r.example/", "https://r.example///"}) {
    // Any number of trailing slashes on the origin is dropped before the channel path is joined.
    EXPECT_EQ(su::launcher_release_url(origin, "live"), "https://r.example/live/launcher/manifest.json");
    EXPECT_EQ(su::launcher_release_sidecar_url(origin, "live"), "https://r.example/live/launcher/manifest.json.sig");
  }
}

}  // namespace
