// The artifacts of a migrated release as its install asks for them: copies
// served from staging once their legacy file still holds what it was
// adopted for, a home or a copy that changed, vanished or turned into a link
// under the run, and the three transports (denied, the overlay, the guarded
// download), each outcome in the source's log.
#include "migrate/migration_artifact_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/sha256.hpp"
#include "install/install_store.hpp"
#include "network/loopback_fetch.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "stored_files/install_fs.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace migrate = launcher_core::migrate;
namespace network = launcher_core::network;
using launcher_core::crypto::sha256_hex;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::FetchLogEntry;
using launcher_core::protocol::FetchLogKind;

const std::string kA = "https://releases.tamselgames.com/live/a.jar";
const std::string kB = "https://releases.tamselgames.com/live/b.jar";
const std::string kC = "https://releases.tamselgames.com/live/c.jar";

// Deletes whatever is at path before writing, so a symlink left there by an earlier case is
// removed rather than written through, and each call leaves a regular file holding exactly bytes,
// with its parent directories created as needed.
void write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a temp dir holding a legacy home with repository2/x/a.jar, a staging directory
// with a.jar and b.jar, and an overlay tree with live/c.jar, each file four bytes long.
class MigrationArtifactSource : public ::testing::Test {
 protected:
  MigrationArtifactSource() {
    write(home() + "/repository2/x/a.jar", "aaaa");
    write(staging() + "/a.jar", "aaaa");
    write(staging() + "/b.jar", "bbbb");
    write(dir_ / "overlay/live/c.jar", "cccc");
  }
  std::string home() const { return dir_ / "home"; }
  std::string staging() const { return dir_ / "staging"; }

  // a.jar adopted from the legacy home this attempt, b.jar staged before.
  static std::map<std::string, migrate::ServedCopy> copies() {
    // kA maps to a copy made from a legacy file, so serving it checks both the legacy file and the
    // staged a.jar. kB has no legacy path, so only its staged copy is checked. The 4 is the size
    // of every fixture file.
    return {{kA, {"a.jar", sha256_hex("aaaa"), 4, "repository2/x/a.jar"}},
            {kB, {"b.jar", sha256_hex("bbbb"), 4, std::nullopt}}};
  }

  // Everything one stream_to_sink call produced, gathered so a case can compare outcome, streamed
  // bytes, log and fetched URLs together.
  struct Served {
    std::string outcome;  // "ok" or the error's display text
    std::string bytes;    // what reached the sink
    std::vector<FetchLogEntry> log;
    std::vector<std::string> fetched;
  };
  // Binds the home and staging afresh on every call, so the source always starts from handles
  // opened over the files as they stand. prepare_ then runs after binding and before the source
  // exists, which is the window a tampering case needs. With with_staging false the source gets a
  // null staging handle. The sink appends each chunk and never refuses. The log and fetched URLs
  // are read only after the stream returns.
  Served serve(const std::string& url, migrate::MigrationTransport transport, bool with_staging = true) {
    auto& files = platform::posix_file_system();
    auto bound = migrate::migration_source_root_bind(files, home(), std::make_shared<migrate::OpenedFilesRecord>());
    // EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(bound);
    auto staged = launcher_core::install::bind_directory(files, staging());
    EXPECT_TRUE(staged);
    if (prepare_) prepare_();
    const migrate::MigrationArtifactSource source(copies(), with_staging ? &*staged : nullptr, *bound,
                                                  std::move(transport));
    Served served;
    auto answer = source.stream_to_sink(url, [&](std::string_view chunk) -> std::expected<void, CoreError> {
      served.bytes += chunk;
      return {};
    });
    // A failed stream is reduced to its display text, so cases compare the exact message, category
    // prefix included.
    served.outcome = answer ? "ok" : answer.error().display();
    served.log = source.fetch_log_snapshot();
    served.fetched = source.fetched_urls_snapshot();
    return served;
  }
  // An overlay transport rooted at the fixture's overlay tree. The cases below show it serving
  // live/c.jar for kC.
  network::OverlayArtifactSource overlay() const { return {platform::posix_file_system(), dir_ / "overlay"}; }

  tamctl_test::TempDir dir_;
  std::function<void()> prepare_;  // runs once everything is bound
};

// Every case is served through DeniedTransport, so a refused copy can never be rescued by a fetch,
// and fetched must stay empty throughout.
TEST_F(MigrationArtifactSource, ACopyServesOnlyWhileItAndItsLegacyFileHoldWhatWasAdopted) {
  const std::string legacy = home() + "/repository2/x/a.jar";
  // The stat error the file system gives for a missing path; it appears both in the returned error
  // and in the log entry.
  const std::string vanished_a = "stat " + legacy + ": No such file or directory";
  const std::string vanished_b = "stat " + staging() + "/b.jar: No such file or directory";
  // Read from the table: a same-size rewrite (AAAA) and a grown file (aaaaa) of the legacy file
  // both fail against the classification hash before any byte is streamed. A staged copy is
  // checked against its seed: a grown one streams nothing, but a same-size rewrite streams its
  // four bytes before the hash mismatch is found. Each failure logs its own kind, prefixed by the
  // relative path that failed.
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::string url;
    std::string outcome;
    std::string bytes;
    std::vector<FetchLogEntry> log;
  } cases[] = {
      {"a legacy copy",
       nullptr,
       kA,
       "ok",
       "aaaa",
       {{kA, FetchLogKind::adopted, "legacy reuse of repository2/x/a.jar"}}},
      {"a copy staged before", nullptr, kB, "ok", "bbbb", {{kB, FetchLogKind::adopted, "staged reuse of b.jar"}}},
      {"a legacy file rewritten",
       [&] { write(legacy, "AAAA"); },
       kA,
       "io error: migration source changed mid-copy: " + kA + " (classification " + sha256_hex("aaaa") + ")",
       "",
       {{kA, FetchLogKind::source_changed, "repository2/x/a.jar: serve hash differs from classification"}}},
      {"a legacy file grown",
       [&] { write(legacy, "aaaaa"); },
       kA,
       "io error: migration source changed mid-copy: " + kA + " (classification " + sha256_hex("aaaa") + ")",
       "",
       {{kA, FetchLogKind::source_changed, "repository2/x/a.jar: serve hash differs from classification"}}},
      {"a legacy file gone",
       [&] { fs::remove(legacy); },
       kA,
       "io error: migration legacy source vanished for " + kA + ": " + vanished_a,
       "",
       {{kA, FetchLogKind::source_vanished, "repository2/x/a.jar: " + vanished_a}}},
      {"a legacy file turned into a link",
       [&] {
         // The link points at the moved file, which holds the adopted bytes, so only the entry
         // type differs from what was adopted; the source refuses it without following it.
         fs::rename(legacy, dir_ / "a.jar");
         fs::create_symlink(dir_ / "a.jar", legacy);
       },
       kA,
       "conflict: migration source for " + kA +
           " changed to a non-regular entry mid-copy (refusing, never following): refusing non-regular file Link "
           "at " +
           legacy,
       "",
       {{kA, FetchLogKind::source_tampered, "repository2/x/a.jar: refusing non-regular file Link at " + legacy}}},
      {"a home moved away and replaced",
       [&] {
         // The new home holds identical bytes at the same path, yet the source still refuses: the
         // bound root still refers to the moved directory, so a matching path and matching content
         // are not enough.
         fs::rename(home(), dir_ / "moved");
         fs::create_directories(home() + "/repository2/x");
         write(legacy, "aaaa");
       },
       kA,
       "conflict: migration source root changed under the run (rebind refused): held directory no longer names " +
           home(),
       "",
       {{kA, FetchLogKind::source_rebound,
         "repository2/x/a.jar: conflict: migration source root changed under the run (rebind refused): held "
         "directory no longer names " +
             home()}}},
      // The bytes streamed before the hash could differ; the install drops
      // what an artifact's failed stream left.
      {"a staged copy rewritten",
       [&] { write(staging() + "/b.jar", "BBBB"); },
       kB,
       "io error: migration source changed mid-copy: " + kB + " (staged " + sha256_hex("bbbb") + ")",
       "BBBB",
       {{kB, FetchLogKind::source_changed, "b.jar: staged serve hash differs from seed"}}},
      {"a staged copy grown",
       [&] { write(staging() + "/b.jar", "bbbbb"); },
       kB,
       "io error: migration source changed mid-copy: " + kB + " (staged " + sha256_hex("bbbb") + ")",
       "",
       {{kB, FetchLogKind::source_changed, "b.jar: staged serve hash differs from seed"}}},
      {"a staged copy gone",
       [&] { fs::remove(staging() + "/b.jar"); },
       kB,
       "io error: migration legacy source vanished for " + kB + ": " + vanished_b,
       "",
       {{kB, FetchLogKind::source_vanished, "b.jar: " + vanished_b}}},
      {"a legacy copy gone from staging",
       [&] { fs::remove(staging() + "/a.jar"); },
       kA,
       "io error: migration legacy source vanished for " + kA + ": stat " + staging() +
           "/a.jar: No such file or directory",
       "",
       {{kA, FetchLogKind::source_vanished, "a.jar: stat " + staging() + "/a.jar: No such file or directory"}}},
  };
  // All three files are rewritten before each case because the previous case may have changed,
  // removed or linked them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(legacy, "aaaa");
    write(staging() + "/a.jar", "aaaa");
    write(staging() + "/b.jar", "bbbb");
    prepare_ = c.prepare;
    const Served served = serve(c.url, migrate::DeniedTransport{});
    EXPECT_EQ(served.outcome, c.outcome);
    EXPECT_EQ(served.bytes, c.bytes);
    EXPECT_EQ(served.log, c.log);
    EXPECT_TRUE(served.fetched.empty());
    // Only the moved-home case leaves a moved directory; the original home is put back so later
    // cases bind it again.
    if (fs::exists(dir_ / "moved")) {
      fs::remove_all(home());
      fs::rename(dir_ / "moved", home());
    }
  }
  // Cleared so the final serve does not rerun the last case's tampering.
  prepare_ = nullptr;
  // kB has no legacy file, so without a staging handle there is nothing to read it from; this is
  // reported as vanished, not as a missing artifact.
  const Served lost = serve(kB, migrate::DeniedTransport{}, /*with_staging=*/false);
  EXPECT_EQ(lost.outcome, "io error: migration legacy source vanished for " + kB + ": no staging handle");
  EXPECT_EQ(lost.log, (std::vector<FetchLogEntry>{{kB, FetchLogKind::source_vanished, "b.jar: no staging handle"}}));
}

TEST_F(MigrationArtifactSource, WhatWasNotAdoptedComesThroughTheTransport) {
  // A TLS loopback server whose only route serves cccc at /live/c.jar.
  network::testing::LoopbackSite site(/*tls=*/true);
  site.server.route("/live/c.jar", {.body = "cccc"});
  const network::HttpClientSettings transport = site.settings();
  // Builds a new guarded fetcher for each case that uses it. The policy is derived from the
  // loopback site's origin, and the cases show it admitting kC while blocking any other host.
  const auto https = [&] {
    return launcher_core::network::GuardedFetcher(
        *network::guarded_http_client_new(network::network_policy_for_url(site.origin()), transport));
  };
  // The d.jar URL is kC with its final c.jar replaced. It is neither a copy nor present in the
  // overlay tree, so the overlay reports it as not found.
  const std::string overlay_missing =
      "not found: entity 'overlay-artifact' id '" + kC.substr(0, kC.size() - 5) + "d.jar: No such file or directory'";
  const std::string refused =
      "network egress blocked by policy for 'https://elsewhere.example/c.jar': external network egress is denied by "
      "policy; only registered fixture origins are allowed";
  // Each transport logs under its own detail: denied gives missing, a successful overlay or
  // network fetch gives fetched, and a failed one gives fetch_failed with the transport's prefix
  // before the error text. fetched lists a URL only when its fetch delivered bytes. The last case
  // shows a URL that has a copy goes to staging even when a transport is available.
  const struct {
    const char* what;
    std::function<migrate::MigrationTransport()> transport;
    std::string url;
    std::string outcome;
    std::string bytes;
    std::vector<FetchLogEntry> log;
    std::vector<std::string> fetched;
  } cases[] = {
      {"denied",
       [] { return migrate::DeniedTransport{}; },
       kC,
       "not found: entity 'migration-artifact' id '" + kC + "'",
       "",
       {{kC, FetchLogKind::missing, "artifact access denied"}},
       {}},
      {"from the overlay",
       [&] { return overlay(); },
       kC,
       "ok",
       "cccc",
       {{kC, FetchLogKind::fetched, "dev-overlay bytes"}},
       {kC}},
      {"not in the overlay",
       [&] { return overlay(); },
       kC.substr(0, kC.size() - 5) + "d.jar",
       overlay_missing,
       "",
       {{kC.substr(0, kC.size() - 5) + "d.jar", FetchLogKind::fetch_failed, "overlay: " + overlay_missing}},
       {}},
      {"downloaded", https, kC, "ok", "cccc", {{kC, FetchLogKind::fetched, "network bytes"}}, {kC}},
      {"a download refused by the policy",
       https,
       "https://elsewhere.example/c.jar",
       refused,
       "",
       {{"https://elsewhere.example/c.jar", FetchLogKind::fetch_failed, "https: " + refused}},
       {}},
      {"a copy is never fetched",
       [&] { return overlay(); },
       kB,
       "ok",
       "bbbb",
       {{kB, FetchLogKind::adopted, "staged reuse of b.jar"}},
       {}},
  };
  // Each case builds its own transport; serve rebinds home and staging, so copies() applies in
  // every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Served served = serve(c.url, c.transport());
    EXPECT_EQ(served.outcome, c.outcome);
    EXPECT_EQ(served.bytes, c.bytes);
    EXPECT_EQ(served.log, c.log);
    EXPECT_EQ(served.fetched, c.fetched);
  }
}

// A transfer the install abandons, or a sink that refuses a chunk, is not
// this artifact's failure: nothing is logged, and the error passes on.
TEST_F(MigrationArtifactSource, ASinkErrorPassesOnUnlogged) {
  // Built with the overlay transport, so kC goes through a fetch while kA and kB are served from
  // copies.
  auto bound = migrate::migration_source_root_bind(platform::posix_file_system(), home(),
                                                   std::make_shared<migrate::OpenedFilesRecord>());
  auto staged = launcher_core::install::bind_directory(platform::posix_file_system(), staging());
  ASSERT_TRUE(bound && staged);
  const migrate::MigrationArtifactSource source(copies(), &*staged, *bound, overlay());
  const CoreError stop = CoreError::Cancelled{"op"};
  // The sink refuses its first chunk for a legacy copy, a staged copy and an overlay fetch alike,
  // and each returns that same error unchanged.
  for (const std::string& url : {kA, kB, kC}) {
    auto answer = source.stream_to_sink(
        url, [&](std::string_view) -> std::expected<void, CoreError> { return std::unexpected(stop); });
    EXPECT_EQ(answer, std::unexpected(stop)) << url;
  }
  // The refused fetch of kC is not listed as fetched either.
  EXPECT_TRUE(source.fetch_log_snapshot().empty());
  EXPECT_TRUE(source.fetched_urls_snapshot().empty());
}

// The install takes the copies whose identity the adoption kept by a move
// into its own staging (ReadyArtifacts::hand_over), each with that
// identity recorded, once every legacy file they were made from still
// holds its bytes: a home that changed, vanished or moved away ends the
// hand-over before any copy has moved. A copy that is gone ends it; one on
// another file layer (another volume) is given back, to be streamed.
TEST_F(MigrationArtifactSource, CopiesAreHandedOverByAMoveOnceTheirLegacyFilesStillHoldTheirBytes) {
  const std::string legacy = home() + "/repository2/x/a.jar";
  // Stands for the install's own staging directory; it is recreated empty for each case so moved
  // files can be counted.
  const std::string to = dir_ / "install-staging";
  // The name, URL, hash and size match the copies() entries for kA and kB.
  const launcher_core::catalog::Artifact a{"a.jar", kA, sha256_hex("aaaa"), 4, false, std::nullopt, {}};
  const launcher_core::catalog::Artifact b{"b.jar", kB, sha256_hex("bbbb"), 4, false, std::nullopt, {}};
  // The order a then b sets the order in which hand-over handles them and writes log entries.
  const std::vector<const launcher_core::catalog::Artifact*> both = {&a, &b};
  const std::string rebound =
      "conflict: migration source root changed under the run (rebind refused): held directory no longer names " +
      home();
  // other_layer binds staging through a FaultFileSystem wrapper instead of the plain file system.
  // moved names the files expected in the destination; given_back names the artifacts returned to
  // be streamed. In the copy-gone case a.jar has already moved when b.jar fails, and it stays
  // moved. The other-layer case logs nothing.
  const struct {
    const char* what;
    std::function<void()> prepare;
    bool other_layer;
    std::string outcome;  // "ok", or the error's display text
    std::vector<std::string> moved;
    std::vector<std::string> given_back;
    std::vector<FetchLogEntry> log;
  } cases[] = {
      {"both copies",
       nullptr,
       false,
       "ok",
       {"a.jar", "b.jar"},
       {},
       {{kA, FetchLogKind::adopted, "legacy reuse of repository2/x/a.jar"},
        {kB, FetchLogKind::adopted, "staged reuse of b.jar"}}},
      {"a legacy file rewritten",
       [&] { write(legacy, "AAAA"); },
       false,
       "io error: migration source changed mid-copy: " + kA + " (classification " + sha256_hex("aaaa") + ")",
       {},
       {},
       {{kA, FetchLogKind::source_changed, "repository2/x/a.jar: serve hash differs from classification"}}},
      {"a legacy file gone",
       [&] { fs::remove(legacy); },
       false,
       "io error: migration legacy source vanished for " + kA + ": stat " + legacy + ": No such file or directory",
       {},
       {},
       {{kA, FetchLogKind::source_vanished, "repository2/x/a.jar: stat " + legacy + ": No such file or directory"}}},
      {"a home moved away and replaced",
       [&] {
         fs::rename(home(), dir_ / "moved");
         write(legacy, "aaaa");
       },
       false,
       rebound,
       {},
       {},
       {{kA, FetchLogKind::source_rebound, "repository2/x/a.jar: " + rebound}}},
      {"a copy gone from staging",
       [&] { fs::remove(staging() + "/b.jar"); },
       false,
       "io error: migration legacy source vanished for " + kB + ": stat " + staging() +
           "/b.jar: No such file or directory",
       {"a.jar"},
       {},
       {{kA, FetchLogKind::adopted, "legacy reuse of repository2/x/a.jar"},
        {kB, FetchLogKind::source_vanished, "b.jar: stat " + staging() + "/b.jar: No such file or directory"}}},
      {"copies on another file layer", nullptr, true, "ok", {}, {"a.jar", "b.jar"}, {}},
  };
  // Staging is refilled for each case because a successful hand-over empties it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(to);
    fs::create_directories(to);
    write(legacy, "aaaa");
    write(staging() + "/a.jar", "aaaa");
    write(staging() + "/b.jar", "bbbb");
    auto& files = platform::posix_file_system();
    platform::FaultFileSystem other(files);
    auto bound = migrate::migration_source_root_bind(files, home(), std::make_shared<migrate::OpenedFilesRecord>());
    auto staged = launcher_core::install::bind_directory(c.other_layer ? other : files, staging());
    auto destination = launcher_core::install::bind_directory(files, to);
    ASSERT_TRUE(bound && staged && destination);
    // The identities the adoption kept, as the copies stand now.
    std::map<std::string, migrate::ServedCopy> ready = copies();
    std::map<std::string, launcher_core::install::FileIdentity> kept;
    for (auto& [url, copy] : ready) {
      auto info = (*staged).handle().stat(copy.rel);
      ASSERT_TRUE(info);
      copy.identity = launcher_core::install::FileIdentity::of(*info);
      kept[copy.rel] = *copy.identity;
    }
    // The tampering runs after the identities are recorded and before the source is built.
    if (c.prepare) c.prepare();
    const migrate::MigrationArtifactSource source(ready, &*staged, *bound, migrate::DeniedTransport{});
    // holds is true in every case, tampered ones included, so it answers from the copies map
    // without checking files.
    EXPECT_TRUE(source.holds(a) && source.holds(b));
    // The install-side file table, built on the real file system and the system clock.
    const auto fs_table = launcher_core::stored_files::real_install_fs(files, platform::system_clock());
    launcher_core::install::StagedIdentities identities;
    // On success the result lists the artifacts given back to be streamed; a failure gives no
    // list.
    auto handed = source.hand_over(both, *destination, *fs_table, identities);
    EXPECT_EQ(handed ? std::string("ok") : handed.error().display(), c.outcome);
    if (handed) {
      std::vector<std::string> given_back;
      for (const auto* artifact : *handed) given_back.push_back(artifact->name);
      EXPECT_EQ(given_back, c.given_back);
    }
    // An artifact appears in the destination only if it was expected to move. A moved one must
    // also be gone from staging and recorded in identities with the identity it had before the
    // move and the catalog hash, showing the identity moved along with the file.
    for (const auto* artifact : both) {
      const bool moved = std::find(c.moved.begin(), c.moved.end(), artifact->name) != c.moved.end();
      EXPECT_EQ(fs::exists(to + "/" + artifact->name), moved) << artifact->name;
      if (!moved) continue;
      EXPECT_FALSE(fs::exists(staging() + "/" + artifact->name)) << artifact->name;
      EXPECT_TRUE(identities.holds(artifact->name, kept[artifact->name], artifact->sha256)) << artifact->name;
    }
    EXPECT_EQ(source.fetch_log_snapshot(), c.log);
    // Only the moved-home case leaves the moved directory; the original home is restored for the
    // next case.
    if (fs::exists(dir_ / "moved")) {
      fs::remove_all(home());
      fs::rename(dir_ / "moved", home());
    }
  }
}

// kA has both a legacy classification and a staged seed, and is served as the legacy copy under
// its staged name. kB has only a seed, so it has no legacy path. kC is in neither map and gets no
// entry. Sizes come from the catalog artifacts, since neither map holds one.
TEST(MigrationServedCopies, ALegacyClaimIsServedBeforeACopyStagedEarlier) {
  migrate::Adoption adoption;
  adoption.legacy_classifications[kA] = {"repository2/a.jar", sha256_hex("aaaa")};
  adoption.staged_seeds[kA] = {"a.jar", sha256_hex("aaaa")};
  adoption.staged_seeds[kB] = {"b.jar", sha256_hex("bbbb")};
  const std::vector<launcher_core::catalog::Artifact> artifacts = {
      {"a.jar", kA, sha256_hex("aaaa"), 4, false, std::nullopt, {}},
      {"b.jar", kB, sha256_hex("bbbb"), 4, false, std::nullopt, {}},
      {"c.jar", kC, sha256_hex("cccc"), 4, false, std::nullopt, {}}};
  EXPECT_EQ(migrate::served_copies(adoption, artifacts),
            (std::map<std::string, migrate::ServedCopy>{{kA, {"a.jar", sha256_hex("aaaa"), 4, "repository2/a.jar"}},
                                                        {kB, {"b.jar", sha256_hex("bbbb"), 4, std::nullopt}}}));
}

}  // namespace
