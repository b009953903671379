// A legacy home's migration with a dev manifest fixture: the dry run that
// writes nothing, the denied ending that stages and records an unfinished
// receipt (and a rerun that reuses it), the not-migrated ending, the
// install with its completed and partial endings, the refusals that come
// before anything of the home is copied, the receipt short cut, and the
// retries of a home that changed under the run.
#include "migrate/client_data_migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/sha256.hpp"
#include "install/activation_store.hpp"
#include "log/log.hpp"
#include "migrate/fixture_manifest_check.hpp"
#include "migrate/migration_attempt.hpp"
#include "migrate/migration_command.hpp"
#include "migrate/migration_destination.hpp"
#include "migrate/migration_receipt.hpp"
#include "migration_owner_fixture.hpp"
#include "platform/current_process.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "platform/testing/foreign_record_lock.hpp"
#include "support/installed_channel.hpp"
#include "support/launchable_channel.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = launcher_core::log;
namespace migrate = launcher_core::migrate;
namespace protocol = launcher_core::protocol;
using launcher_core::crypto::sha256_hex;
using migrate_test::MigrationOwnerFixture;
using protocol::AdoptedFile;
using protocol::CoreError;
using protocol::FetchLogEntry;
using protocol::FetchLogKind;
using protocol::MigrateExistingResponse;
using protocol::MissingFile;

// Expected fetch-log URLs are this prefix plus the artifact's release path, so it must match the
// base the fixture manifest gives its artifacts.
const std::string kUrl = "https://releases.tamselgames.com/live/";
// The legacy home holds client.jar (10 bytes) and lib/a.jar (1000 bytes) but not lib/b.jar (1
// byte), so a run adopts 1010 bytes and the release needs 1011 in all.
const std::vector<tamctl_test::FixtureFile> kRelease = {
    {"client.jar", "the client"}, {"lib/a.jar", std::string(1000, 'a')}, {"lib/b.jar", "b"}};

class ClientDataMigration : public ::testing::Test {
 protected:
  // The home keeps both legacy files under repository2 paths that differ from their release names,
  // plus an export that maps them and carries settings.
  ClientDataMigration() {
    write_manifest(tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease));
    legacy("repository2/ab/client.jar", "the client");
    legacy("repository2/cd/a.jar", std::string(1000, 'a'));
    export_file(R"("settings":{"clientArgs":["--safe-mode"]},)");
  }

  std::string home() const { return f_.path("home/.tamselopenplay"); }
  // Staging is kept per game, channel and manifest digest, so a different manifest stages
  // somewhere else.
  std::string staged(const std::string& name) const {
    return f_.root() + "/migration-staging/tamsel/live/" + digest_ + "/" + name;
  }
  // The text is signed with the fixture key, and the key and digest are kept for request(),
  // staged() and adopted_log() to read; a later call moves all three to the new manifest.
  void write_manifest(const std::string& text) {
    const auto signed_by = tamctl_test::sign_with_fixture_key(text);
    f_.file("release/manifest.json", text);
    f_.file("release/manifest.json.sig", signed_by.sidecar);
    public_key_ = signed_by.public_key_hex;
    digest_ = sha256_hex(text);
  }
  void legacy(const std::string& rel, const std::string& bytes) const { f_.file("home/.tamselopenplay/" + rel, bytes); }
  // The export, listing both legacy files, with `more` keys at its front.
  void export_file(const std::string& more, const std::string& game = "tamsel") const {
    f_.file("home/.tamselopenplay/migration-export.json",
            R"({)" + more + R"("schema":1,"game":")" + game + R"(","channel":"live","profile":"p",)" +
                R"("artifacts":[{"path":"repository2/ab/client.jar","sha256":")" + sha256_hex("the client") +
                R"(","size":10},{"path":"repository2/cd/a.jar","sha256":")" + sha256_hex(std::string(1000, 'a')) +
                R"(","size":1000}]})");
  }
  // The request names the manifest, its sidecar, key id k1 and the key from write_manifest; an
  // overlay directory is passed only when asked for, and it holds only what a test puts there.
  protocol::MigrateExistingRequest request(bool dry_run, bool overlay = false) const {
    protocol::MigrateExistingRequest r;
    r.source_home = home();
    r.dry_run = dry_run;
    r.manifest_fixture =
        protocol::DevManifestFixture{f_.path("release/manifest.json"), f_.path("release/manifest.json.sig"), "k1",
                                     public_key_, overlay ? std::optional(f_.path("overlay")) : std::nullopt};
    return r;
  }
  // Each run gets a fresh owner, so nothing carries over between runs except what is on disk.
  std::expected<MigrateExistingResponse, CoreError> run(const protocol::MigrateExistingRequest& r) {
    auto owner = f_.owner();
    return migrate::migrate_existing_command(owner, r);
  }
  std::string metadata() const { return "manifest verified for tamsel/live release_sequence=7"; }
  // This is the fetch log of a run that adopts: the verified manifest first, then one entry per
  // legacy file in release order.
  std::vector<FetchLogEntry> adopted_log() const {
    return {{"manifest:" + digest_, FetchLogKind::metadata, metadata()},
            {kUrl + "client.jar", FetchLogKind::adopted, "legacy reuse of repository2/ab/client.jar"},
            {kUrl + "lib/a.jar", FetchLogKind::adopted, "legacy reuse of repository2/cd/a.jar"}};
  }
  // Each adopted file records its release name, hash, legacy path and size.
  std::vector<AdoptedFile> adopted() const {
    return {{"client.jar", sha256_hex("the client"), home() + "/repository2/ab/client.jar", 10},
            {"lib/a.jar", sha256_hex(std::string(1000, 'a')), home() + "/repository2/cd/a.jar", 1000}};
  }
  // The receipt is read from the data root on each call, so it reflects the last run.
  std::expected<migrate::MigrationReceiptFile, CoreError> receipt() const {
    return migrate::migration_receipt_load(platform::posix_file_system(), f_.root());
  }

  MigrationOwnerFixture f_;
  std::string public_key_;
  std::string digest_;
};

// Whether or not an overlay is named, a dry run classifies the home and reports on it, but writes
// nothing and takes no lock.
TEST_F(ClientDataMigration, ADryRunReportsWhatItWouldAdoptAndMissAndWritesNothing) {
  const struct {
    bool overlay;
    std::string reason;
  } cases[] = {{false, "not adopted; artifact access denied (dev, no overlay)"}, {true, "not adopted; would fetch"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto report = run(request(true, c.overlay));
    ASSERT_TRUE(report) << report.error().display();
    MigrateExistingResponse expected;
    expected.adoptable_files = 2;
    // This is client.jar and lib/a.jar together, 10 + 1000 bytes.
    expected.bytes_saved = 1010;
    expected.game = "tamsel";
    expected.channel = "live";
    expected.adopted = adopted();
    expected.missing = {{"lib/b.jar", c.reason}};
    expected.fetch_log = adopted_log();
    expected.fetch_log.push_back({kUrl + "lib/b.jar", FetchLogKind::missing, c.reason});
    expected.attempts = 1;
    // The export carries settings, which a dry run does not import.
    EXPECT_EQ(*report, expected);
  }
  // Neither dry run created staging, a receipt, settings or the home's profiles2 directory.
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-staging"));
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-receipt.json"));
  EXPECT_FALSE(fs::exists(f_.root() + "/settings.json"));
  EXPECT_FALSE(fs::exists(home() + "/profiles2")) << "a dry run takes no guard";

  // An export with no settings key reports the not_migrated step for profile p, both on its own
  // and in the per-source list.
  export_file("");
  auto bare = run(request(true));
  ASSERT_TRUE(bare);
  const protocol::MigrationSettingsStep none{"not_migrated", "export carries no settings", "p"};
  EXPECT_EQ(bare->settings, none);
  EXPECT_EQ(bare->settings_results, (std::vector<protocol::PerSourceSettings>{{"tamsel", "live", none}}));
}

// Without an overlay lib/b.jar cannot be fetched, so nothing is installed, but the adopted files
// are staged, the settings imported and an unfinished receipt entry written.
TEST_F(ClientDataMigration, WithoutAnOverlayTheDeniedEndingStagesRecordsAndARerunReusesTheCopies) {
  auto report = run(request(false));
  ASSERT_TRUE(report) << report.error().display();
  const std::string denied = "artifact access denied (dev, no overlay)";
  const protocol::MigrationSettingsStep imported{"imported", "client-owned export settings applied for 'p'", "p"};
  EXPECT_EQ(report->adopted, adopted());
  EXPECT_EQ(report->missing, (std::vector<MissingFile>{{"lib/b.jar", denied}}));
  EXPECT_EQ(report->settings, imported);
  EXPECT_TRUE(report->migrated.empty());
  EXPECT_FALSE(report->reverified);
  EXPECT_EQ(report->destination_digest, std::nullopt);
  auto log = adopted_log();
  log.push_back({kUrl + "lib/b.jar", FetchLogKind::missing, denied});
  EXPECT_EQ(report->fetch_log, log);
  EXPECT_EQ(tamctl_test::read_text(staged("client.jar")), "the client");
  EXPECT_EQ(tamctl_test::read_text(staged("lib/a.jar")), std::string(1000, 'a'));
  // A real run creates the profiles lock inside the home, which a dry run does not.
  EXPECT_TRUE(fs::exists(home() + "/profiles2/profiles.lck"));

  auto recorded = receipt();
  ASSERT_TRUE(recorded);
  // Receipt entries are keyed by game/channel.
  const migrate::MigrationReceiptEntry& entry = recorded->entries.at("tamsel/live");
  EXPECT_EQ(entry.manifest_digest, digest_);
  EXPECT_EQ(entry.release_sequence, 7u);
  EXPECT_FALSE(entry.completed);
  EXPECT_EQ(entry.destination_generation, std::nullopt);
  EXPECT_EQ(entry.adopted, adopted());
  // Each staged copy records its release name, hash, size, staged name and the legacy path it came
  // from.
  EXPECT_EQ(entry.staged,
            (std::vector<migrate::StagedCopy>{
                {"client.jar", sha256_hex("the client"), 10, "client.jar", "repository2/ab/client.jar"},
                {"lib/a.jar", sha256_hex(std::string(1000, 'a')), 1000, "lib/a.jar", "repository2/cd/a.jar"}}));
  EXPECT_EQ(entry.missing, report->missing);
  EXPECT_EQ(entry.settings, imported);
  EXPECT_EQ(entry.source_home, home());
  EXPECT_EQ(entry.updated_at, 1'700'000'000u);

  // The home loses a file: its staged copy serves, with the place it
  // first came from; the other copy is not written again.
  struct stat before {};
  // The inode of client.jar's copy is taken before the rerun, to show that the rerun leaves that
  // copy where it is.
  ASSERT_EQ(::stat(staged("client.jar").c_str(), &before), 0);
  // With the legacy lib/a.jar gone, the rerun can adopt it only from its staged copy.
  fs::remove(home() + "/repository2/cd/a.jar");
  auto rerun = run(request(false));
  ASSERT_TRUE(rerun) << rerun.error().display();
  EXPECT_EQ(rerun->adopted, adopted());
  // Index 2 is lib/a.jar's entry, after the manifest and client.jar.
  EXPECT_EQ(rerun->fetch_log[2],
            (FetchLogEntry{kUrl + "lib/a.jar", FetchLogKind::adopted, "staged reuse of lib/a.jar"}));
  struct stat after {};
  ASSERT_EQ(::stat(staged("client.jar").c_str(), &after), 0);
  // An unchanged inode means the copy was neither rewritten nor replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The receipt still keeps the legacy path the copy first came from, even though that file is
  // gone.
  EXPECT_EQ(receipt()->entries.at("tamsel/live").staged[1].source_rel, "repository2/cd/a.jar");
}

// Each export fault ends the run as not migrated rather than as an error: every release file is
// missing with the same detail, and the settings step is not_migrated with no profile.
TEST_F(ClientDataMigration, AnUnusableExportEndsNotMigratedWithEveryArtifactMissing) {
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string detail;
  } cases[] = {
      {"another game's export", [&] { export_file("", "quon"); },
       "export binds quon/live but the source classifies as tamsel/live: NOT MIGRATED"},
      {"no JSON", [&] { f_.file("home/.tamselopenplay/migration-export.json", "{"); },
       "export is not JSON (EOF while parsing an object at line 1 column 1): NOT MIGRATED"},
      {"a link",
       [&] {
         // The export becomes a link to an existing file, and it is reported as unreadable.
         f_.file("elsewhere.json", "{}");
         fs::remove(home() + "/migration-export.json");
         fs::create_symlink(f_.path("elsewhere.json"), home() + "/migration-export.json");
       },
       "client export unavailable (unreadable): NOT MIGRATED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The receipt is dropped between cases so that the dry-run check below sees only what this
    // case wrote.
    fs::remove_all(f_.root() + "/migration-receipt.json");
    c.plant();
    const protocol::MigrationSettingsStep step{"not_migrated", c.detail, std::nullopt};
    const std::vector<MissingFile> every = {{"client.jar", c.detail}, {"lib/a.jar", c.detail}, {"lib/b.jar", c.detail}};
    // The dry run comes before the real run, so a receipt found after it could only have come from
    // the dry run.
    auto dry = run(request(true));
    ASSERT_TRUE(dry) << dry.error().display();
    EXPECT_FALSE(fs::exists(f_.root() + "/migration-receipt.json"));
    auto report = run(request(false));
    ASSERT_TRUE(report) << report.error().display();
    for (const auto* r : {&*dry, &*report}) {
      EXPECT_EQ(r->missing, every);
      EXPECT_EQ(r->settings, step);
      EXPECT_EQ(r->adoptable_files, 0u);
      EXPECT_EQ(r->bytes_saved, 0u);
      EXPECT_TRUE(r->adopted.empty());
      // There are four entries: the manifest and each of the three missing files.
      ASSERT_EQ(r->fetch_log.size(), 4u);
      EXPECT_EQ(r->fetch_log[3], (FetchLogEntry{kUrl + "lib/b.jar", FetchLogKind::missing, c.detail}));
    }
    // The real run still records its ending, with nothing adopted or staged.
    const auto entry = receipt()->entries.at("tamsel/live");
    EXPECT_FALSE(entry.completed);
    EXPECT_EQ(entry.missing, every);
    EXPECT_EQ(entry.settings, step);
    EXPECT_TRUE(entry.adopted.empty() && entry.staged.empty());
  }
}

// With source set instead of source_home, the game comes from the export. An export that cannot
// give the game is refused as an error rather than reported as not migrated.
TEST_F(ClientDataMigration, AnExplicitSourceLearnsItsGameFromItsExportOrIsRefusedWithItsDetail) {
  protocol::MigrateExistingRequest r = request(true);
  r.source_home.reset();
  r.source = home();
  auto learned = run(r);
  ASSERT_TRUE(learned) << learned.error().display();
  EXPECT_EQ(learned->game, "tamsel");
  EXPECT_EQ(learned->adoptable_files, 2u);

  const struct {
    std::string export_text;
    std::string message;
  } cases[] = {
      {"[1]", "export must be a JSON object"},
      {R"({"schema":2,"game":"tamsel","channel":"live"})", "unknown export schema 2: NOT MIGRATED"},
      {"not json", "export is not JSON (expected ident at line 1 column 2): NOT MIGRATED"},
  };
  for (const auto& c : cases) {
    f_.file("home/.tamselopenplay/migration-export.json", c.export_text);
    // A non-object export is refused without the NOT MIGRATED suffix that the other two carry.
    EXPECT_EQ(run(r), std::unexpected(migrate_test::refused(c.message))) << c.export_text;
  }
}

TEST_F(ClientDataMigration, RefusalsBeforeAnythingOfTheHomeIsCopied) {
  // Each refusal must also leave no profiles2 directory, no staging and no receipt behind.
  const auto refused_with = [&](const protocol::MigrateExistingRequest& r, const CoreError& error) {
    EXPECT_EQ(run(r), std::unexpected(error));
    EXPECT_FALSE(fs::exists(home() + "/profiles2"));
    EXPECT_FALSE(fs::exists(f_.root() + "/migration-staging"));
    EXPECT_FALSE(fs::exists(f_.root() + "/migration-receipt.json"));
  };
  // A starting instance counts as live; stopping it afterwards lets the later cases reach their
  // own checks.
  f_.instance("i1", "tamsel", "starting");
  refused_with(request(false), CoreError::Conflict{"migration refused: live supervised instance(s) of 'tamsel' are "
                                                   "running; stop them first"});
  f_.instance("i1", "tamsel", "stopped");

  protocol::MigrateExistingRequest half = request(false);
  // A key id given without a key is refused.
  half.manifest_fixture->public_key_hex.reset();
  refused_with(half, migrate_test::refused("key_id and public_key_hex must be supplied together or not at all"));
  protocol::MigrateExistingRequest shouting = request(false);
  // The key's hex is written in capitals over the request's own copy, which has the same length,
  // and an uppercase key is refused as an unusable trust anchor.
  std::transform(public_key_.begin(), public_key_.end(), shouting.manifest_fixture->public_key_hex->begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  refused_with(shouting, migrate_test::refused("unusable fixture trust anchor: bad-sidecar"));
  protocol::MigrateExistingRequest root_signed = request(false);
  // With neither key id nor key, the fixture signature is not trusted and is refused as
  // untrusted-key.
  root_signed.manifest_fixture->key_id.reset();
  root_signed.manifest_fixture->public_key_hex.reset();
  refused_with(root_signed, migrate_test::refused("fixture manifest rejected (untrusted-key)"));

  // A manifest for the beta channel does not match the request's live target.
  write_manifest(tamctl_test::fixture_manifest("tamsel", "beta", 7, kRelease));
  refused_with(request(false), migrate_test::refused("fixture manifest rejected (wrong-target)"));

  std::string arm_only = tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease);
  // The 15 characters of "arch":"x86_64" are replaced, so the signed manifest stays valid but
  // holds no bundle for the platform the test runs on.
  arm_only.replace(arm_only.find(R"("arch":"x86_64")"), 15, R"("arch":"aarch64")");
  write_manifest(arm_only);
  // The bundle is chosen once the home is guarded and the receipt read.
  EXPECT_EQ(run(request(false)),
            std::unexpected(migrate_test::refused("manifest has no bundle for the current platform")));
  // This refusal comes after the home is guarded, so only staging and the receipt are checked as
  // absent.
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-staging"));
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-receipt.json"));

  // The original manifest is back, so only the missing data root is refused.
  write_manifest(tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease));
  auto owner = f_.owner(/*with_root=*/false);
  EXPECT_EQ(migrate::migrate_existing_command(owner, request(false)),
            std::unexpected(CoreError(CoreError::Io{"migration store not configured"})));
}

// A home known by its name is opened only once its release is settled and
// its game is found not running, so each of those refusals wins over a home
// that cannot be opened, and over every later one. A source that names its
// game only in its export is opened first, to read it. (The fixture reads'
// own texts are matched by how they start.)
TEST_F(ClientDataMigration, AHomeKnownByItsNameIsOpenedOnlyAfterItsReleaseIsSettled) {
  // Every case but the last uses this home, which does not exist.
  const std::string gone = f_.path("gone/.tamselopenplay");
  fs::create_directories(f_.path("linked"));
  // An explicit source reached through a link to the home; its game is known only from its export.
  fs::create_directory_symlink(home(), f_.path("linked/source"));
  const struct {
    const char* what;
    bool linked_source;  // else the home that is not there
    // Each true flag takes away one prerequisite, and the table shows which refusal wins when
    // several are taken away.
    bool no_install_root, no_data_root, no_manifest, no_sidecar, no_fixture, live;
    std::string error;  // its display, or how it starts
  } cases[] = {
      {"no install root first", false, true, true, true, true, false, true, "io error: install root not configured"},
      {"then no data root", false, false, true, true, true, false, true, "io error: migration store not configured"},
      {"then the fixture manifest", false, false, false, true, true, false, true,
       "io error: fixture manifest read failed"},
      {"then its sidecar", false, false, false, false, true, false, true, "io error: fixture sidecar read failed"},
      {"or no release cached", false, false, false, false, false, true, true,
       "not found: entity 'cached-manifest' id 'tamsel/live'"},
      {"then a live instance", false, false, false, false, false, false, true,
       "conflict: migration refused: live supervised instance(s) of 'tamsel' are running; stop them first"},
      {"the home last", false, false, false, false, false, false, false,
       "io error: migration source root unopenable (" + gone + "): canonicalize " + f_.path("gone") +
           ": No such file or directory"},
      {"a source of an unknown game first", true, true, false, true, false, false, true,
       "io error: refusing linked or unopenable migration source root at " + f_.path("linked/source") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    protocol::MigrateExistingRequest r = request(false);
    if (c.linked_source) {
      r.source_home.reset();
      r.source = f_.path("linked/source");
    } else {
      r.source_home = gone;
    }
    // Paths under the missing gone directory make the manifest or sidecar read fail.
    if (c.no_manifest) r.manifest_fixture->manifest_path = f_.path("gone/manifest.json");
    if (c.no_sidecar) r.manifest_fixture->sig_path = f_.path("gone/manifest.json.sig");
    // Without a fixture the run needs a cached release, and none is cached.
    if (c.no_fixture) r.manifest_fixture.reset();
    // The instance state is set anew for each case, as the table decides whether the game is
    // running.
    f_.instance("i1", "tamsel", c.live ? "running" : "stopped");
    auto owner = f_.owner();
    if (c.no_install_root) owner.installs.reset();
    if (c.no_data_root) owner.data_root.reset();
    const auto answer = migrate::migrate_existing_command(owner, r);
    ASSERT_FALSE(answer);
    // The match is on the start of the text, because the file-system messages that follow vary.
    EXPECT_TRUE(answer.error().display().starts_with(c.error)) << answer.error().display();
  }
}

TEST_F(ClientDataMigration, ALegacyClientHoldingItsLockRefusesARunButNotADryRun) {
  f_.file("home/.tamselopenplay/profiles2/profiles.lck", "held");
  // The lock is held by another holder, as a legacy client would hold it.
  auto client = platform::ForeignRecordLock::hold(home() + "/profiles2/profiles.lck");
  ASSERT_TRUE(client);
  EXPECT_EQ(
      run(request(false)),
      std::unexpected(CoreError(CoreError::Conflict{"migration refused: legacy client holds the profiles lock for " +
                                                    home() + " (legacy lock holder); stop legacy clients first"})));
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-staging"));
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-receipt.json"));
  // The refused run leaves the lock file's contents as they were.
  EXPECT_EQ(tamctl_test::read_text(home() + "/profiles2/profiles.lck"), "held");
  // A dry run takes no lock, so it is not refused.
  EXPECT_TRUE(run(request(true)));
  // Releasing the hold lets the real run through.
  client->reset();
  EXPECT_TRUE(run(request(false)));
}

// The entries the install's own transfers add, which end in whatever order
// the parallel transfers finish: sorted, to compare.
std::vector<FetchLogEntry> sorted_tail(const std::vector<FetchLogEntry>& log, std::size_t from) {
  // std::min keeps the start inside the log when the log is shorter than from.
  std::vector<FetchLogEntry> tail(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end());
  // Entries are sorted by URL and then detail, since the install's transfers finish in any order.
  std::sort(tail.begin(), tail.end(), [](const FetchLogEntry& a, const FetchLogEntry& b) {
    return std::tie(a.url, a.detail) < std::tie(b.url, b.detail);
  });
  return tail;
}

TEST_F(ClientDataMigration, WithAnOverlayTheReleaseIsInstalledAsTheChannelsNextGeneration) {
  // Only lib/b.jar is in the overlay; the other two files are adopted rather than fetched.
  f_.file("overlay/live/lib/b.jar", "b");
  auto report = run(request(false, /*overlay=*/true));
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->destination_digest, digest_);
  EXPECT_EQ(report->destination_generation, 1u);
  EXPECT_EQ(report->migrated, std::vector<std::string>{home()});
  EXPECT_TRUE(report->reverified);
  EXPECT_FALSE(report->already_migrated);
  EXPECT_EQ(report->adopted, adopted());
  EXPECT_EQ(report->adoptable_files, 2u);
  EXPECT_EQ(report->bytes_saved, 1010u);
  EXPECT_EQ(report->fetched, std::vector<std::string>{"lib/b.jar"});
  EXPECT_TRUE(report->missing.empty());
  ASSERT_TRUE(report->settings);
  EXPECT_EQ(report->settings->status, "imported");
  EXPECT_EQ(report->attempts, 1u);
  const auto log = adopted_log();
  // There are three entries from the migration itself, then three from the install's transfers.
  ASSERT_EQ(report->fetch_log.size(), 6u);
  // The migration's own entries come first, and in order.
  EXPECT_TRUE(std::equal(log.begin(), log.end(), report->fetch_log.begin()));
  EXPECT_EQ(sorted_tail(report->fetch_log, log.size()),
            (std::vector<FetchLogEntry>{
                {kUrl + "client.jar", FetchLogKind::adopted, "legacy reuse of repository2/ab/client.jar"},
                {kUrl + "lib/a.jar", FetchLogKind::adopted, "legacy reuse of repository2/cd/a.jar"},
                {kUrl + "lib/b.jar", FetchLogKind::fetched, "dev-overlay bytes"}}));

  auto recorded = receipt();
  ASSERT_TRUE(recorded);
  const migrate::MigrationReceiptEntry& entry = recorded->entries.at("tamsel/live");
  EXPECT_TRUE(entry.completed);
  EXPECT_EQ(entry.destination_generation, 1u);
  EXPECT_EQ(entry.fetched, std::vector<std::string>{"lib/b.jar"});
  EXPECT_TRUE(entry.missing.empty());
  EXPECT_EQ(entry.staged.size(), 2u);
  // The staged copies have become installed files, so their staging is gone.
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-staging/tamsel/live/" + digest_)) << "the copies are installed";
  auto owner = f_.owner();
  EXPECT_EQ(migrate::destination_generation_intact(*owner.installs, "tamsel", "live", digest_, 1), true);
  // The fixture's release may be launched in dev mode, as after install_update.
  const std::string dev_cache = f_.installs() + "/tamsel/live/manifests-dev/" + digest_;
  EXPECT_EQ(tamctl_test::read_text(dev_cache + ".sig"), tamctl_test::read_text(f_.path("release/manifest.json.sig")));
  EXPECT_TRUE(fs::exists(dev_cache + ".devkey"));

  // The rerun finds a completed receipt and reports already_migrated, with the fetched list as the
  // receipt recorded it.
  auto again = run(request(false, /*overlay=*/true));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->already_migrated);
  EXPECT_EQ(again->destination_generation, 1u);
  EXPECT_EQ(again->fetched, std::vector<std::string>{"lib/b.jar"});
}

// A release installed already (say by install_update) is not installed
// again: its active generation is the migration's destination.
TEST_F(ClientDataMigration, AReleaseInstalledAlreadyIsTheDestination) {
  // A generation 4 of the same manifest, made active below.
  const auto ref = tamctl_test::place_manifest_generation(f_.installs(), "tamsel", "live",
                                                          tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease),
                                                          7, kRelease, 4, tamctl_test::FixtureArea::dev);
  launcher_core::install::ActivationRecord active;
  active.active = ref;
  active.generation = 4;
  tamctl_test::write_fixture_activation(f_.installs(), "tamsel", "live", active);
  auto report = run(request(false, /*overlay=*/true));
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->destination_digest, digest_);
  EXPECT_EQ(report->destination_generation, 4u);
  EXPECT_TRUE(report->fetched.empty());
  // Only the migration's own entries appear; the install added nothing.
  EXPECT_EQ(report->fetch_log, adopted_log()) << "nothing was read for the install";
  EXPECT_EQ(receipt()->entries.at("tamsel/live").destination_generation, 4u);
  // Nothing was staged for this release.
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-staging/tamsel/live/" + digest_));
}

// Before anything is staged, a run needs room for the release once: the
// copies it stages are the install's own staged files. Copies staged
// already count nothing; a run that cannot fetch what is missing needs room
// for its copies alone. A refusal stages nothing.
TEST_F(ClientDataMigration, ARunNeedsRoomForTheReleaseOnceBeforeItStagesAnything) {
  f_.file("overlay/live/lib/b.jar", "b");
  // Free space is fixed at the given value, and the outcome is summed up as "installed N",
  // "missing N" or the error's display.
  const auto run_with = [&](std::uint64_t available, bool overlay) {
    auto owner = f_.owner();
    owner.free_space = [available](const launcher_core::cap_dir::CapDir&) {
      return platform::IoResult<std::uint64_t>(available);
    };
    auto answer = migrate::migrate_existing_command(owner, request(false, overlay));
    if (!answer) return answer.error().display();
    return answer->destination_generation ? "installed " + std::to_string(*answer->destination_generation)
                                          : "missing " + std::to_string(answer->missing.size());
  };
  // The refusal names the need and one byte less as available.
  const auto short_of = [](std::uint64_t need) {
    return "io error: insufficient disk space for install: need " + std::to_string(need) + " bytes, " +
           std::to_string(need - 1) + " available";
  };
  const std::string staging = f_.root() + "/migration-staging/tamsel/live/" + digest_;
  // The cases run in order and build on one another: the second removes the installs the first
  // made, and the third finds the copies the second staged.
  const struct {
    const char* what;
    std::function<void()> before;
    bool overlay;
    std::uint64_t need;
    std::string outcome;
  } cases[] = {
      {"the release (1011), the copies (10 + 1000) among it", [] {}, true, 1011, "installed 1"},
      {"nothing fetchable: only the copies", [&] { fs::remove_all(f_.installs()); }, false, 1010, "missing 1"},
      {"the copies staged already: only the rest of the release", [] {}, true, 1, "installed 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    // Whether staging existed is recorded, so the refusal can be shown to leave it unchanged.
    const bool staged_before = fs::exists(staging);
    // One byte short is refused, and the exact need is enough.
    EXPECT_EQ(run_with(c.need - 1, c.overlay), short_of(c.need));
    EXPECT_EQ(fs::exists(staging), staged_before) << "nothing staged";
    EXPECT_EQ(run_with(c.need, c.overlay), c.outcome);
  }
}

// A run cut short after its install committed and before its receipt was
// written left the release installed: the rerun finishes it on a volume
// with no room left, since the install takes nothing. The legacy files are
// hashed for the report and copied nowhere; a release installed but
// damaged still needs room, as one not installed does.
TEST_F(ClientDataMigration, AReleaseInstalledByARunCutShortBeforeItsReceiptIsFinishedWithoutRoom) {
  f_.file("overlay/live/lib/b.jar", "b");
  // A complete run whose receipt is then removed, as though the run stopped after its install
  // committed.
  ASSERT_TRUE(run(request(false, /*overlay=*/true)));
  fs::remove(f_.root() + "/migration-receipt.json");

  // Every file operation is recorded, to show that nothing is created or written under staging.
  platform::FaultFileSystem watched(platform::posix_file_system());
  auto owner = f_.owner(true, watched);
  // There is no free space at all.
  owner.free_space = [](const launcher_core::cap_dir::CapDir&) { return platform::IoResult<std::uint64_t>(0); };
  auto report = migrate::migrate_existing_command(owner, request(false, /*overlay=*/true));
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->destination_generation, 1u);
  EXPECT_EQ(report->destination_digest, digest_);
  EXPECT_TRUE(report->reverified);
  EXPECT_EQ(report->adopted, adopted());
  EXPECT_EQ(report->adoptable_files, 2u);
  EXPECT_EQ(report->bytes_saved, 1010u);
  // Nothing was fetched or served to the install, since the generation was already there.
  EXPECT_TRUE(report->fetched.empty());
  EXPECT_TRUE(report->missing.empty());
  EXPECT_EQ(report->fetch_log, adopted_log()) << "nothing was served to the install";
  auto recorded = receipt();
  ASSERT_TRUE(recorded);
  const migrate::MigrationReceiptEntry& entry = recorded->entries.at("tamsel/live");
  EXPECT_TRUE(entry.completed);
  EXPECT_EQ(entry.destination_generation, 1u);
  EXPECT_EQ(entry.adopted, adopted());
  EXPECT_TRUE(entry.staged.empty()) << "nothing was staged";
  // No create or write operation touches the staging directory.
  for (const std::string& operation : watched.operations()) {
    const bool staging = operation.find(f_.root() + "/migration-staging") != std::string::npos;
    EXPECT_FALSE(staging && (operation.starts_with("create") || operation.starts_with("write"))) << operation;
  }

  // Appending a byte to the installed lib/b.jar damages the generation; with the receipt gone
  // again, the run needs the full 1011 bytes that it would need with nothing installed.
  std::ofstream(f_.installs() + "/tamsel/live/versions/" + digest_ + "/1/lib/b.jar", std::ios::app) << "x";
  fs::remove(f_.root() + "/migration-receipt.json");
  auto damaged = f_.owner();
  // This run also sees no room at all.
  damaged.free_space = [](const launcher_core::cap_dir::CapDir&) { return platform::IoResult<std::uint64_t>(0); };
  EXPECT_EQ(
      migrate::migrate_existing_command(damaged, request(false, /*overlay=*/true)),
      std::unexpected(CoreError(CoreError::Io{"insufficient disk space for install: need 1011 bytes, 0 available"})));
}

// A run killed while it copied leaves its incoming copies in the staging.
// They go before the next run asks for room, so a volume that takes the
// release once takes it however many runs were killed before.
TEST_F(ClientDataMigration, TheCopiesOfRunsKilledWhileTheyCopiedGoBeforeTheNextRunAsksForRoom) {
  f_.file("overlay/live/lib/b.jar", "b");
  // The path is relative to the fixture: f_.file takes it as it is, and f_.path makes it absolute
  // at the end.
  const std::string staging = "root/migration-staging/tamsel/live/" + digest_;
  // Two killed owners' copies, and one an earlier process with this pid left.
  const std::string own = std::to_string(platform::current_process_id());
  // Four leftovers of 1000 bytes each, 4000 bytes in all.
  for (const std::string& name : {std::string("~incoming.4194301.0"), std::string("~incoming.4194301.1"),
                                  std::string("~incoming.4194302.0"), "~incoming." + own + ".999999"}) {
    f_.file(staging + "/" + name, std::string(1000, 'x'));
  }
  auto owner = f_.owner();
  // A volume of 2,100 bytes: room for the release (1,011) once, not beside
  // the 4,000 the killed runs left.
  owner.free_space = [&](const launcher_core::cap_dir::CapDir&) {
    std::uint64_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(f_.root() + "/migration-staging")) {
      if (entry.is_regular_file()) used += entry.file_size();
    }
    return platform::IoResult<std::uint64_t>(2100 - std::min<std::uint64_t>(used, 2100));
  };
  const auto answer = migrate::migrate_existing_command(owner, request(false, true));
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->destination_generation, 1u);
  // After the install, this release's staging is gone, leftovers included.
  EXPECT_FALSE(fs::exists(f_.path(staging)));
}

// Dev mode without an overlay fetches nothing, and needs nothing fetched
// when the home holds every file.
TEST_F(ClientDataMigration, WithoutAnOverlayAReleaseTheHomeHoldsWhollyIsInstalled) {
  // With lib/b.jar both in the home and in the export, every release file can be adopted.
  legacy("repository2/ef/b.jar", "b");
  // This export carries no settings key.
  f_.file("home/.tamselopenplay/migration-export.json",
          R"({"schema":1,"game":"tamsel","channel":"live","profile":"p","artifacts":[)"
          R"({"path":"repository2/ab/client.jar","sha256":")" +
              sha256_hex("the client") + R"(","size":10},{"path":"repository2/cd/a.jar","sha256":")" +
              sha256_hex(std::string(1000, 'a')) + R"(","size":1000},{"path":"repository2/ef/b.jar","sha256":")" +
              sha256_hex("b") + R"(","size":1}]})");
  auto report = run(request(false));
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->destination_generation, 1u);
  EXPECT_EQ(report->adoptable_files, 3u);
  EXPECT_TRUE(report->fetched.empty());
  EXPECT_TRUE(report->missing.empty());
  ASSERT_TRUE(report->settings);
  EXPECT_EQ(report->settings->status, "not_migrated") << "the export carries no settings";
  EXPECT_TRUE(receipt()->entries.at("tamsel/live").completed);
}

// A fetch that fails leaves the migration partial: the copies stay staged,
// nothing is installed, and the receipt says what is missing and why.
TEST_F(ClientDataMigration, AFetchThatFailsLeavesTheMigrationPartial) {
  // An overlay is named but holds no lib/b.jar, so that fetch fails.
  auto report = run(request(false, /*overlay=*/true));
  ASSERT_TRUE(report) << report.error().display();
  // The reason carries the not-found error of the overlay read.
  const std::string reason = "fetch failed: not found: entity 'overlay-artifact' id '" + kUrl +
                             "lib/b.jar: " + f_.path("overlay") + ": No such file or directory'";
  EXPECT_EQ(report->missing, (std::vector<MissingFile>{{"lib/b.jar", reason}}));
  EXPECT_EQ(report->adopted, adopted());
  EXPECT_TRUE(report->fetched.empty());
  EXPECT_FALSE(report->destination_digest);
  EXPECT_FALSE(report->destination_generation);
  EXPECT_TRUE(report->migrated.empty());
  EXPECT_FALSE(report->reverified);
  ASSERT_TRUE(report->settings);
  EXPECT_EQ(report->settings->status, "imported");
  const FetchLogEntry missing{kUrl + "lib/b.jar", FetchLogKind::missing, reason};
  // The first entry after the migration's own is the missing lib/b.jar.
  EXPECT_EQ(report->fetch_log.at(adopted_log().size()), missing);
  // The failed fetch is logged as missing, not as fetch_failed.
  for (const FetchLogEntry& entry : report->fetch_log) EXPECT_NE(entry.kind, FetchLogKind::fetch_failed);

  auto recorded = receipt();
  ASSERT_TRUE(recorded);
  const migrate::MigrationReceiptEntry& entry = recorded->entries.at("tamsel/live");
  EXPECT_FALSE(entry.completed);
  EXPECT_FALSE(entry.destination_generation);
  EXPECT_EQ(entry.missing, report->missing);
  EXPECT_EQ(entry.staged.size(), 2u);
  EXPECT_EQ(tamctl_test::read_text(staged("lib/a.jar")), std::string(1000, 'a'));
  auto owner = f_.owner();
  // No generation was activated.
  auto activation = launcher_core::install::install_read_activation_locked(*owner.installs, "tamsel", "live");
  ASSERT_TRUE(activation);
  EXPECT_FALSE(activation->active);
  // No dev cache of the manifest was written either.
  EXPECT_FALSE(fs::exists(f_.installs() + "/tamsel/live/manifests-dev/" + digest_ + ".sig"));
}

// 0 stands for a path that cannot be stat'ed, which the caller reads as not staged.
std::uint64_t inode_of(const std::string& path) {
  struct stat seen {};
  return ::stat(path.c_str(), &seen) == 0 ? static_cast<std::uint64_t>(seen.st_ino) : 0;
}

// An adopted file is read twice (hashed while it is copied into staging,
// and once more before the install takes the copy, to see the home did not
// change) and its bytes are written once: the copy staged out of the home
// is the installed file, moved, and nothing reads it again.
TEST_F(ClientDataMigration, AnAdoptedFileIsReadTwiceAndItsCopyIsTheInstalledFile) {
  f_.file("overlay/live/lib/b.jar", "b");
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto owner = f_.owner(true, faulty);
  // The install store also uses the recording file system, so the install's opens and reads are
  // recorded too.
  owner.installs.emplace(launcher_core::install::install_store_open(f_.installs(), faulty, platform::system_clock()));
  std::map<std::string, std::uint64_t> copies;
  // This runs just before the install work, taking the inodes of the staged copies while they are
  // still in staging.
  owner.install_worker = [&](const migrate::InstallWork& work) {
    for (const char* name : {"client.jar", "lib/a.jar"}) copies[name] = inode_of(staged(name));
    return work();
  };
  auto report = migrate::migrate_existing_command(owner, request(false, /*overlay=*/true));
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_EQ(report->destination_generation, 1u);

  const std::string generation = f_.installs() + "/tamsel/live/versions/" + digest_ + "/1/";
  for (const auto& [name, inode] : copies) {
    EXPECT_NE(inode, 0u) << name << " was not staged";
    // The installed file has the staged copy's inode, so it was moved into the generation rather
    // than written again.
    EXPECT_EQ(inode_of(generation + name), inode) << name << " was written again";
  }
  const std::vector<std::string> operations = faulty.operations();
  for (const char* legacy : {"repository2/ab/client.jar", "repository2/cd/a.jar"}) {
    // Each legacy file is opened exactly twice: once for the copy into staging and once for the
    // check before the install.
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "open " + home() + "/" + legacy), 2) << legacy;
  }
  for (const std::string& operation : operations) {
    // Neither the staged copies nor the installed ones are read.
    EXPECT_FALSE(operation.starts_with("read " + f_.root() + "/migration-staging/")) << operation;
    EXPECT_FALSE(operation.starts_with("read " + generation + "client.jar")) << operation;
    EXPECT_FALSE(operation.starts_with("read " + generation + "lib/a.jar")) << operation;
  }
}

// The legacy file of an adopted artifact must still hold those bytes when
// the install takes its copy. `change` rewrites lib/a.jar's legacy file
// before the check of the first attempt only, or before every check (the
// adoption of each attempt reads the right bytes); `opens` counts the
// opens it saw.
std::expected<MigrateExistingResponse, CoreError> run_with_a_changing_home(MigrationOwnerFixture& f,
                                                                           const protocol::MigrateExistingRequest& r,
                                                                           const std::string& a, bool every_time,
                                                                           int& opens) {
  platform::FaultFileSystem faulty(platform::posix_file_system());
  // The hook runs before each open of a. Every second open is the check, which finds the file
  // rewritten with z; the adoption before it finds the a bytes the classification expects.
  std::function<void()> open_of_a = [&] {
    const bool check = opens++ % 2 == 1;
    std::ofstream(a, std::ios::binary | std::ios::trunc) << std::string(1000, check ? 'z' : 'a');
    // The hook registers itself again after an adoption, but after a check only when every_time is
    // set, so otherwise it stops once the first check has seen the change.
    if (every_time || !check) faulty.before("open " + a, open_of_a);
  };
  faulty.before("open " + a, open_of_a);
  auto owner = f.owner(true, faulty);
  return migrate::migrate_existing_command(owner, r);
}

// A home that changed under the run is tried again at once, with the copies
// that still verify.
TEST_F(ClientDataMigration, ALegacyFileChangedUnderTheRunIsTriedAgain) {
  f_.file("overlay/live/lib/b.jar", "b");
  int opens = 0;
  auto report = run_with_a_changing_home(f_, request(false, /*overlay=*/true), home() + "/repository2/cd/a.jar",
                                         /*every_time=*/false, opens);
  ASSERT_TRUE(report) << report.error().display();
  // The hook ran for the first adoption and the first check only.
  EXPECT_EQ(opens, 2) << "the adoption and the check of the first attempt";
  // The first attempt failed its check, and the second went through.
  EXPECT_EQ(report->attempts, 2u);
  EXPECT_EQ(report->destination_generation, 1u);
  const auto count = [&](const FetchLogEntry& entry) {
    return std::count(report->fetch_log.begin(), report->fetch_log.end(), entry);
  };
  // The change is logged exactly once, for lib/a.jar.
  EXPECT_EQ(count({kUrl + "lib/a.jar", FetchLogKind::source_changed,
                   "repository2/cd/a.jar: serve hash differs from classification"}),
            1);
  EXPECT_EQ(count({kUrl + "lib/a.jar", FetchLogKind::adopted, "staged reuse of lib/a.jar"}), 2)
      << "the second attempt takes the copy the first one verified";
  auto owner = f_.owner();
  // The generation installed by the second attempt verifies.
  EXPECT_EQ(migrate::destination_generation_intact(*owner.installs, "tamsel", "live", digest_, 1), true);
}

// One that never stops changing is refused after the third attempt, and
// nothing of it is installed.
TEST_F(ClientDataMigration, ALegacyFileThatNeverStopsChangingIsRefusedAndNothingInstalled) {
  f_.file("overlay/live/lib/b.jar", "b");
  int opens = 0;
  auto report = run_with_a_changing_home(f_, request(false, /*overlay=*/true), home() + "/repository2/cd/a.jar",
                                         /*every_time=*/true, opens);
  // After the third attempt, the last error names the mid-copy change and the hash the
  // classification expected.
  EXPECT_EQ(report, std::unexpected(CoreError(CoreError::Conflict{
                        "migration source for tamsel/live never quiescent after 3 attempts (mid-copy change); "
                        "refusing rather than adopting torn bytes (last error: io error: migration source changed "
                        "mid-copy: " +
                        kUrl + "lib/a.jar (classification " + sha256_hex(std::string(1000, 'a')) + "))"})));
  // That is two opens in each of three attempts.
  EXPECT_EQ(opens, 6) << "an adoption and a check in each attempt";
  auto owner = f_.owner();
  auto activation = launcher_core::install::install_read_activation_locked(*owner.installs, "tamsel", "live");
  ASSERT_TRUE(activation);
  EXPECT_FALSE(activation->active);
  // Nothing of the release is installed, staging is left empty and no receipt is written.
  EXPECT_FALSE(fs::exists(f_.installs() + "/tamsel/live/versions/" + digest_));
  EXPECT_TRUE(fs::is_empty(f_.installs() + "/tamsel/live/staging"));
  EXPECT_FALSE(fs::exists(f_.root() + "/migration-receipt.json")) << "no ending recorded";
}

// A completed receipt entry of this release whose installed files still
// verify ends the run before anything is copied, a dry run too; one whose
// files do not is migrated again.
TEST_F(ClientDataMigration, ACompletedReceiptShortCutsWhileTheInstalledFilesVerify) {
  // A generation 4 of the release, whose digest must match the one signed by write_manifest.
  const auto ref = tamctl_test::place_manifest_generation(f_.installs(), "tamsel", "live",
                                                          tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease),
                                                          7, kRelease, 4, tamctl_test::FixtureArea::dev);
  ASSERT_EQ(ref.digest, digest_);
  migrate::MigrationReceiptEntry done;
  done.manifest_digest = digest_;
  done.release_sequence = 7;
  done.destination_generation = 4;
  done.completed = true;
  done.adopted = adopted();
  done.settings = protocol::MigrationSettingsStep{"imported", "earlier", "p"};
  const migrate::MigrationTarget target{"tamsel", "live", home(), home(), protocol::SourceKind::client_data};
  // A receipt entry recording this release as migrated to generation 4.
  ASSERT_TRUE(migrate::migration_receipt_upsert(platform::posix_file_system(), f_.root(), target, done, 5));
  // A leftover staged file, to show that a real run removes a completed release's staging while a
  // dry run keeps it.
  f_.file("root/migration-staging/tamsel/live/" + digest_ + "/client.jar", "left over");

  // Both the dry run and the real run take the short cut.
  for (bool dry : {true, false}) {
    auto report = run(request(dry));
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->already_migrated);
    EXPECT_TRUE(report->reverified);
    EXPECT_EQ(report->destination_generation, 4u);
    EXPECT_EQ(report->destination_digest, digest_);
    EXPECT_EQ(report->migrated, std::vector<std::string>{home()});
    EXPECT_EQ(report->adopted, adopted());
    EXPECT_EQ(report->bytes_saved, 1010u);
    EXPECT_EQ(report->settings_results.size(), 1u);
    // Only the manifest entry appears, since nothing of the home was adopted again.
    EXPECT_EQ(report->fetch_log,
              (std::vector<FetchLogEntry>{{"manifest:" + digest_, FetchLogKind::metadata, metadata()}}));
    EXPECT_EQ(fs::exists(f_.root() + "/migration-staging/tamsel/live/" + digest_), dry)
        << "a completed release's staging goes, outside a dry run";
  }

  // This captures the warning the repair logs, and the previous sink is restored after the run.
  auto sink = std::make_shared<log::CaptureSink>();
  auto previous = log::set_sink(sink);
  // Appending to lib/b.jar in generation 4 makes re-verification fail, so the run migrates again.
  std::ofstream(tamctl_test::generation_path(f_.installs(), "tamsel", "live", ref) + "/lib/b.jar", std::ios::app)
      << "x";
  auto repaired = run(request(false));
  log::set_sink(previous);
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_FALSE(repaired->already_migrated);
  bool warned = false;
  for (const auto& record : sink->records()) {
    warned |= record.message == "migration receipt complete but destination failed re-verification; repairing";
  }
  EXPECT_TRUE(warned);
}

TEST_F(ClientDataMigration, ASourceReplacedUnderTheRunIsAConflict) {
  auto owner = f_.owner();
  // The home is bound as it is now, and the files it opens are recorded.
  auto bound =
      migrate::migration_source_root_bind(owner.services.files, home(), std::make_shared<migrate::OpenedFilesRecord>());
  ASSERT_TRUE(bound);
  // The home is moved away and an empty directory takes its name, so the held directory and the
  // path no longer agree.
  fs::rename(home(), f_.path("home/moved"));
  fs::create_directories(home());
  auto manifest = tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease);
  // The manifest is verified directly with the fixture key, for the job run below.
  auto checked =
      migrate::verify_migration_fixture_manifest(manifest, tamctl_test::sign_with_fixture_key(manifest).sidecar, "k1",
                                                 public_key_, "tamsel", "live", 1'700'000'000);
  ASSERT_TRUE(checked) << checked.error().display();
  // The job is run in dev mode, for the home's path.
  const migrate::MigrationJob job{.target = {"tamsel", "live", home(), home(), protocol::SourceKind::client_data},
                                  .data_root = f_.root(),
                                  .manifest = checked->manifest,
                                  .mode = migrate::OwnerMode::dev};
  const auto bundle = migrate::migration_platform_bundle(job.manifest.manifest);
  const auto index = migrate::artifact_digest_index(bundle->artifacts);
  std::vector<FetchLogEntry> log;
  // This importer returns an empty settings step.
  const migrate::SettingsImporter importer = [](const migrate::MigrationExport&) {
    return std::expected<protocol::MigrationSettingsStep, CoreError>(protocol::MigrationSettingsStep{});
  };
  // A single attempt is run directly on the held root, and it is refused with a Conflict.
  auto answer = migrate::run_migration_attempt(
      {owner.services, owner.running, owner.http, owner.install_worker, owner.free_space},
      migrate::MigrationAttempt{*owner.installs, job, *bound, bundle->artifacts, index, log, importer, 1});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is<CoreError::Conflict>());
  EXPECT_TRUE(answer.error().display().starts_with(
      "conflict: migration source root changed under the run (rebind refused): held directory no longer names "))
      << answer.error().display();
}

TEST(MigrationAttempts, AMidCopyRaceIsTriedAgainAtOnceUpToThreeAttempts) {
  // A vanished legacy file, a mid-copy change and a failed verification count as races; a Conflict
  // with the same text does not, so the error kind decides as well as the text.
  const CoreError vanished = CoreError::Io{"migration legacy source vanished for u: gone"};
  const CoreError changed = CoreError::Io{"x: migration source changed mid-copy: u (classification d)"};
  const CoreError mismatch = CoreError::VerificationMismatch{"op", "a", "b", "c"};
  const CoreError other = CoreError::Conflict{"migration source root changed under the run (rebind refused): x"};
  EXPECT_TRUE(migrate::is_mid_copy_race(vanished));
  EXPECT_TRUE(migrate::is_mid_copy_race(changed));
  EXPECT_TRUE(migrate::is_mid_copy_race(mismatch));
  EXPECT_FALSE(migrate::is_mid_copy_race(other));
  EXPECT_FALSE(migrate::is_mid_copy_race(CoreError::Conflict{"migration source changed mid-copy"}));

  const struct {
    const char* what;
    std::vector<CoreError> failures;  // of attempts 1, 2, ...; then success
    std::string outcome;
    std::size_t warnings;
  } cases[] = {
      {"a race, then success", {vanished}, "ok after 2", 1},
      {"three races",
       {mismatch, mismatch, mismatch},
       "conflict: migration source for tamsel/live never quiescent after 3 attempts (mid-copy change); refusing "
       "rather than adopting torn bytes (last error: verification mismatch for 'a' in 'op': expected b, found c)",
       2},
      {"another error", {other}, other.display(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sink = std::make_shared<log::CaptureSink>();
    auto previous = log::set_sink(sink);
    std::uint32_t calls = 0;
    // Attempts are numbered from 1 and come in order; each fails with its case's error or, once
    // the list runs out, succeeds and reports its number.
    auto answer = migrate::run_migration_attempts("tamsel", "live", [&](std::uint32_t attempt) {
      EXPECT_EQ(attempt, ++calls);
      if (attempt <= c.failures.size()) {
        return std::expected<MigrateExistingResponse, CoreError>(std::unexpected(c.failures[attempt - 1]));
      }
      MigrateExistingResponse ok;
      ok.attempts = attempt;
      return std::expected<MigrateExistingResponse, CoreError>(ok);
    });
    log::set_sink(previous);
    EXPECT_EQ(answer ? "ok after " + std::to_string(answer->attempts) : answer.error().display(), c.outcome);
    // There is one warning per retry: 1 for a race then success, 2 for three races (none after the
    // last), and 0 for an error that is not a race.
    ASSERT_EQ(sink->records().size(), c.warnings);
    if (c.warnings > 0) {
      // The first warning counts the attempts left after attempt 1, which is two.
      EXPECT_EQ(sink->records()[0].message, "migration attempt 1 hit a mid-copy race; retrying (2 left)");
    }
  }
}

TEST(MigrationDestination, AGenerationIsIntactWhileEveryFileItsManifestNamesIs) {
  tamctl_test::TempDir dir;
  const std::string installs = dir / "installs";
  const auto ref =
      tamctl_test::place_fixture_generation(installs, "tamsel", "live", 7, kRelease, 3, tamctl_test::FixtureArea::dev);
  auto store =
      launcher_core::install::install_store_open(installs, platform::posix_file_system(), platform::system_clock());
  const std::string gen = tamctl_test::generation_path(installs, "tamsel", "live", ref);
  // This checks generation 3 of the placed release unless another number is given.
  const auto intact = [&](std::uint64_t generation = 3) {
    auto answer = migrate::destination_generation_intact(store, "tamsel", "live", ref.digest, generation);
    return answer ? (*answer ? "intact" : "not intact") : answer.error().display();
  };
  EXPECT_EQ(intact(), "intact");
  // A file the manifest does not name makes no difference.
  std::ofstream(gen + "/extra.txt") << "not named";
  EXPECT_EQ(intact(), "intact");
  // Generation 4 was never placed.
  EXPECT_EQ(intact(4), "not intact");
  fs::rename(gen + "/lib/b.jar", dir / "b.jar");
  // The same bytes reached through a second hard link count as not intact.
  fs::create_hard_link(dir / "b.jar", gen + "/lib/b.jar");
  EXPECT_EQ(intact(), "not intact");
  fs::remove(gen + "/lib/b.jar");
  // A named file holding other bytes is not intact.
  std::ofstream(gen + "/lib/b.jar") << "bx";
  EXPECT_EQ(intact(), "not intact");
  // An unknown digest gives not intact rather than an error.
  EXPECT_EQ(migrate::destination_generation_intact(store, "tamsel", "live", std::string(64, 'e'), 3), false);

  // Artifacts named b, a and c, at u/b, u/a and u/c.
  const std::vector<launcher_core::catalog::Artifact> artifacts = {{"b", "u/b", "", 0, false, std::nullopt, {}},
                                                                   {"a", "u/a", "", 0, false, std::nullopt, {}},
                                                                   {"c", "u/c", "", 0, false, std::nullopt, {}}};
  const std::vector<std::string> fetched = {"u/b", "u/a", "u/b"};
  // Fetched entries map to artifact names, each listed once and sorted: u/b twice and u/a give a
  // and b, and c was never fetched.
  EXPECT_EQ(migrate::fetched_artifact_names(artifacts, fetched), (std::vector<std::string>{"a", "b"}));
}

TEST(MigrationDestination, TheCachedReleaseMustBeThereWithItsSidecar) {
  MigrationOwnerFixture f;
  auto owner = f.owner();
  // With nothing cached there is nothing to re-verify, and that is not an error.
  EXPECT_EQ(migrate::cached_manifest_reverify_for_migration(*owner.installs, f.root(), "tamsel", "live"), std::nullopt);
  (void)tamctl_test::place_fixture_generation(f.installs(), "tamsel", "live", 7, kRelease, 1);
  // The generation just placed caches its manifest without a sidecar, and that is refused.
  EXPECT_EQ(migrate::cached_manifest_reverify_for_migration(*owner.installs, f.root(), "tamsel", "live"),
            std::unexpected(migrate_test::refused("cached manifest lacks its detached sidecar; cannot re-verify")));
}

}  // namespace
