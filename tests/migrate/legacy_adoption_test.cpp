// Adoption of a legacy home's files by what their bytes hash to: which
// entries of an export are opened at all, what a file read within its
// bound claims, the copies staged in the same pass (kept, replaced or
// refused when something else stands in their place), copies staged by
// earlier runs, and the staging directory itself.
#include "migrate/legacy_adoption.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha256.hpp"
#include "log/log.hpp"
#include "migrate/migration_staging.hpp"
#include "platform/current_process.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = launcher_core::log;
namespace migrate = launcher_core::migrate;
using launcher_core::catalog::Artifact;
using launcher_core::crypto::sha256_hex;
using launcher_core::protocol::AdoptedFile;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::FetchLogEntry;
using launcher_core::protocol::FetchLogKind;
using migrate::ExportArtifact;
using migrate::StagedCopy;

const std::string kDigest(64, 'd');

Artifact artifact(const std::string& name, const std::string& bytes) {
  return Artifact{name, "https://cdn/" + name, sha256_hex(bytes), bytes.size(), false, std::nullopt, {}};
}

// Uppercases a string byte by byte through unsigned char, giving a digest spelled with capitals
// for the tests of digest case.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A temporary directory with a legacy home under home/.tamselopenplay and a separate root. The
// constructor creates both so binding and staging can succeed.
class LegacyAdoption : public ::testing::Test {
 protected:
  LegacyAdoption() {
    fs::create_directories(home());
    fs::create_directories(root());
  }
  std::string home() const { return dir_ / "home/.tamselopenplay"; }
  std::string root() const { return dir_ / "root"; }
  // Where a staged copy of `name` lands: root/migration-staging/tamsel/live/<kDigest>/<name>.
  std::string staged(const std::string& name) const {
    return root() + "/migration-staging/tamsel/live/" + kDigest + "/" + name;
  }
  // Writes `bytes` at `rel` under the home, creating parent directories and truncating any earlier
  // content.
  void legacy(const std::string& rel, const std::string& bytes) const {
    const fs::path path = home() + "/" + rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Binds the home through the POSIX file system and records every file the binding opens into
  // opened_, which tests read afterwards.
  migrate::SourceRootBinding bind() {
    auto bound = migrate::migration_source_root_bind(platform::posix_file_system(), home(), opened_);
    EXPECT_TRUE(bound) << bound.error().display();
    return std::move(*bound);
  }
  // Binds through files_, so a test can point that member at a FaultFileSystem to record the
  // staging's operations.
  std::expected<launcher_core::cap_dir::CapDir, CoreError> staging() {
    return migrate::migration_staging_bind(*files_, root(), "tamsel", "live", kDigest);
  }
  // Adopts the listed files from the home, staging them unless `dry`.
  std::expected<void, CoreError> adopt(const std::vector<ExportArtifact>& listed, bool dry = false) {
    // The digest index is rebuilt from artifacts_ on each call. A dry run passes a null staging
    // directory, and a staging bind error returns before any file is adopted.
    auto source = bind();
    const auto index = migrate::artifact_digest_index(artifacts_);
    if (dry) return migrate::adopt_legacy_files(adoption_, listed, artifacts_, index, source, nullptr, log_);
    auto dir = staging();
    if (!dir) return std::unexpected(dir.error());
    return migrate::adopt_legacy_files(adoption_, listed, artifacts_, index, source, &*dir, log_);
  }
  // The names in the staging directory, "~" files included.
  std::vector<std::string> staging_names() const {
    std::vector<std::string> names;
    const std::string base = root() + "/migration-staging/tamsel/live/" + kDigest;
    // Walks the whole release directory and keeps only non-directories, as paths relative to it,
    // so nested copies such as "B/one.jar" show up.
    for (const auto& e : fs::recursive_directory_iterator(base)) {
      if (!e.is_directory()) names.push_back(fs::relative(e.path(), base));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  tamctl_test::TempDir dir_;
  platform::FileSystem* files_ = &platform::posix_file_system();  // the staging's
  // Shared with the binding, which appends each opened file. The test reads its entries after
  // adoption.
  std::shared_ptr<migrate::OpenedFilesRecord> opened_ = std::make_shared<migrate::OpenedFilesRecord>();
  std::vector<Artifact> artifacts_;
  // Accumulates across calls, so tests reset it with {} before a second run.
  migrate::Adoption adoption_;
  std::vector<FetchLogEntry> log_;
};

// Each listed entry tests one rule. A bare "repository2", a path outside it, and a digest naming
// no artifact are refused before opening. moved.jar's bytes match lib/b.jar although it is listed
// with lib/a.jar's digest. grown.jar is 9 bytes against c.jar's 8, other.jar hashes to nothing,
// missing.jar does not exist, and the symlink and hard link are refused by the binding.
TEST_F(LegacyAdoption, OnlyEntriesBelowTheRepositoryNamingAnArtifactAreOpenedAndTheirBytesDecide) {
  artifacts_ = {artifact("client.jar", "client"), artifact("lib/a.jar", "aaaa"), artifact("lib/b.jar", "bbbb"),
                artifact("lib/c.jar", "cccccccc")};
  legacy("repository2/x/client.jar", "client");
  legacy("repository2/x/moved.jar", "bbbb");       // listed as a.jar's, holds b.jar's bytes
  legacy("repository2/x/grown.jar", "ccccccccc");  // one byte more than c.jar
  legacy("repository2/x/other.jar", "oooo");       // listed as a.jar's, hashes to nothing
  legacy("elsewhere/client.jar", "client");
  fs::create_symlink(home() + "/repository2/x/client.jar", home() + "/repository2/x/linked.jar");
  // A second name of a file holding a.jar's bytes: its link count, not its
  // bytes, keeps it out.
  legacy("kept-elsewhere.jar", "aaaa");
  fs::create_hard_link(home() + "/kept-elsewhere.jar", home() + "/repository2/x/twin.jar");
  const std::string client = sha256_hex("client");
  const std::vector<ExportArtifact> listed = {
      {"repository2", client, 6},
      {"elsewhere/client.jar", client, 6},
      {"repository2/x/unknown.jar", sha256_hex("unknown"), 7},
      {"repository2/x/client.jar", upper(client), 6},
      {"repository2/x/moved.jar", sha256_hex("aaaa"), 4},
      {"repository2/x/grown.jar", sha256_hex("cccccccc"), 8},
      {"repository2/x/other.jar", sha256_hex("aaaa"), 4},
      {"repository2/x/missing.jar", sha256_hex("aaaa"), 4},
      {"repository2/x/linked.jar", client, 6},
      {"repository2/x/twin.jar", sha256_hex("aaaa"), 4},
      {"repository2/x/client.jar", client, 6},
  };
  // The capture sink is swapped in only around the adopt call and then restored, so exactly this
  // run's warnings are checked.
  const auto sink = std::make_shared<log::CaptureSink>();
  const auto previous = log::set_sink(sink);
  const auto adopted = adopt(listed, /*dry=*/true);
  log::set_sink(previous);
  ASSERT_TRUE(adopted);

  const std::string src = home() + "/repository2/x/";
  // The source path is the file actually read, so lib/b.jar is credited to moved.jar, not to a
  // path listed under its name.
  EXPECT_EQ(adoption_.adopted, (std::vector<AdoptedFile>{{"client.jar", client, src + "client.jar", 6},
                                                         {"lib/b.jar", sha256_hex("bbbb"), src + "moved.jar", 4}}));
  // Only entries never opened are the report's rejections; a file the
  // binding refused (the links) is passed over as one that is not there,
  // and the owner's log says why, once for each.
  EXPECT_EQ(log_, (std::vector<FetchLogEntry>{
                      {"", FetchLogKind::rejected, "refused pre-open: repository2"},
                      {"", FetchLogKind::rejected, "refused pre-open: elsewhere/client.jar"},
                      {"", FetchLogKind::rejected, "refused pre-open: repository2/x/unknown.jar"},
                      {"https://cdn/client.jar", FetchLogKind::adopted, "legacy reuse of repository2/x/client.jar"},
                      {"https://cdn/lib/b.jar", FetchLogKind::adopted, "legacy reuse of repository2/x/moved.jar"},
                  }));
  // Each captured record must be a warning from launcher_core::migrate, one per link refused by
  // the binding.
  std::vector<std::string> warned;
  for (const auto& record : sink->records()) {
    EXPECT_EQ(record.level, log::Level::warn);
    EXPECT_EQ(record.target, "launcher_core::migrate");
    warned.push_back(record.message);
  }
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "migration legacy file repository2/x/linked.jar not adopted: refusing non-regular file Link "
                        "at " +
                            src + "linked.jar",
                        "migration legacy file repository2/x/twin.jar not adopted: refusing non-regular file Hardlink "
                        "at " +
                            src + "twin.jar",
                    }));
  // These are artifact indices: 0 is client.jar and 2 is lib/b.jar.
  EXPECT_EQ(adoption_.claimed, (std::vector<std::size_t>{0, 2}));
  // Keyed by artifact URL, this records the listed path and the digest its bytes really had.
  EXPECT_EQ(adoption_.legacy_classifications.at("https://cdn/lib/b.jar"),
            (migrate::LegacyClassification{"repository2/x/moved.jar", sha256_hex("bbbb")}));
  // Every file opened is recorded, the links and the missing file are not;
  // the file listed twice was read twice.
  std::vector<std::string> opened;
  // Only file names are compared, so the two reads of client.jar appear as two entries in opening
  // order.
  for (const auto& e : opened_->entries()) opened.push_back(fs::path(e.path).filename());
  EXPECT_EQ(opened, (std::vector<std::string>{"client.jar", "moved.jar", "grown.jar", "other.jar", "client.jar"}));
  EXPECT_FALSE(fs::exists(root() + "/migration-staging")) << "a dry run writes nothing";

  // Two artifacts are adoptable. bytes_saved is 6 + 4 = 10, from client.jar and lib/b.jar. Indices
  // 1 (lib/a.jar) and 3 (lib/c.jar) had no matching file.
  const auto totals = migrate::adoption_totals(adoption_, artifacts_.size());
  EXPECT_EQ(totals.adoptable_files, 2u);
  EXPECT_EQ(totals.bytes_saved, 10u);
  EXPECT_EQ(totals.missing, (std::vector<std::size_t>{1, 3}));
}

// One legacy file's bytes match three artifacts, and each gets a separate staged copy. Link count
// 1 shows the copies are not hard links of each other.
TEST_F(LegacyAdoption, OneFileServesEveryArtifactWithItsBytesEachStagedAtItsOwnName) {
  artifacts_ = {artifact("z.jar", "same"), artifact("B/one.jar", "same"), artifact("a.jar", "same")};
  legacy("repository2/same.jar", "same");
  ASSERT_TRUE(adopt({{"repository2/same.jar", sha256_hex("same"), 4}}));

  ASSERT_EQ(log_.size(), 3u);
  // One log entry is written per artifact in artifacts_ order, so index 1 is B/one.jar.
  EXPECT_EQ(log_[1],
            (FetchLogEntry{"https://cdn/B/one.jar", FetchLogKind::adopted, "legacy reuse of repository2/same.jar"}));
  const std::string digest = sha256_hex("same");
  // staged follows artifacts_ order (z, B, a), while staging_names below is sorted.
  EXPECT_EQ(adoption_.staged, (std::vector<StagedCopy>{{"z.jar", digest, 4, "z.jar", "repository2/same.jar"},
                                                       {"B/one.jar", digest, 4, "B/one.jar", "repository2/same.jar"},
                                                       {"a.jar", digest, 4, "a.jar", "repository2/same.jar"}}));
  EXPECT_EQ(staging_names(), (std::vector<std::string>{"B/one.jar", "a.jar", "z.jar"})) << "no temporary file left";
  for (const char* name : {"z.jar", "B/one.jar", "a.jar"}) {
    EXPECT_EQ(tamctl_test::read_text(staged(name)), "same");
    EXPECT_EQ(fs::hard_link_count(staged(name)), 1u);
  }
  // Sorted by name, byte-wise: capitals first.
  (void)migrate::adoption_totals(adoption_, artifacts_.size());
  std::vector<std::string> order;
  for (const auto& a : adoption_.adopted) order.push_back(a.artifact);
  EXPECT_EQ(order, (std::vector<std::string>{"B/one.jar", "a.jar", "z.jar"}));
}

// The first run stages both files. b.jar's copy is then overwritten with "BBBB" so that it no
// longer matches its digest.
TEST_F(LegacyAdoption, ACopyThatStillVerifiesIsKeptAndOneThatDiffersIsReplaced) {
  artifacts_ = {artifact("a.jar", "aaaa"), artifact("b.jar", "bbbb")};
  legacy("repository2/a.jar", "aaaa");
  legacy("repository2/b.jar", "bbbb");
  const std::vector<ExportArtifact> listed = {{"repository2/a.jar", sha256_hex("aaaa"), 4},
                                              {"repository2/b.jar", sha256_hex("bbbb"), 4}};
  ASSERT_TRUE(adopt(listed));
  struct stat a_before {};
  ASSERT_EQ(::stat(staged("a.jar").c_str(), &a_before), 0);
  std::ofstream(staged("b.jar"), std::ios::trunc) << "BBBB";

  adoption_ = {};
  // Wraps the POSIX file system so the second run's operations are recorded, then routes the
  // staging through it.
  platform::FaultFileSystem watched(platform::posix_file_system());
  files_ = &watched;
  ASSERT_TRUE(adopt(listed));
  struct stat a_after {};
  ASSERT_EQ(::stat(staged("a.jar").c_str(), &a_after), 0);
  // The same inode shows a.jar's verified copy was left in place and not rewritten.
  EXPECT_EQ(a_after.st_ino, a_before.st_ino) << "a verified copy is not written again";
  EXPECT_EQ(adoption_.copy_identities.at("a.jar").inode, a_before.st_ino);
  // Nor copied again on its way: only b.jar's bytes went into staging.
  const auto operations = watched.operations();
  // Counts temporary "~incoming." files created in staging. Exactly one means only b.jar was
  // copied.
  EXPECT_EQ(std::ranges::count_if(
                operations, [&](const std::string& op) { return op.starts_with("create " + staged("~incoming.")); }),
            1);
  EXPECT_EQ(tamctl_test::read_text(staged("b.jar")), "bbbb");
  EXPECT_EQ(adoption_.staged.size(), 2u);
  // No temporary file is left, and b.jar holds its correct bytes again.
  EXPECT_EQ(staging_names(), (std::vector<std::string>{"a.jar", "b.jar"}));
}

// Each case puts something other than a regular file where lib/a.jar's copy belongs, or a file in
// place of its folder. Adoption must fail with an Io error, and the file outside staging must
// never be written through.
TEST_F(LegacyAdoption, SomethingElseWhereACopyBelongsEndsTheAdoption) {
  artifacts_ = {artifact("lib/a.jar", "aaaa")};
  legacy("repository2/a.jar", "aaaa");
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside/a.jar") << "outside";
  const std::string at = staged("lib/a.jar");
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"a directory", [&] { fs::create_directories(at); },
       "migration staged copy tampered: refusing non-regular file Dir at " + at},
      {"a link", [&] { fs::create_symlink(dir_ / "outside/a.jar", at); },
       "migration staged copy tampered: refusing non-regular file Link at " + at},
      {"a hard link", [&] { fs::create_hard_link(dir_ / "outside/a.jar", at); },
       "migration staged copy tampered: refusing non-regular file Hardlink at " + at},
      {"a file in place of its folder",
       [&] {
         fs::remove_all(fs::path(at).parent_path());
         std::ofstream(fs::path(at).parent_path()) << "";
       },
       "migration staged copy refused: refusing non-directory at " + fs::path(at).parent_path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Staging is wiped and rebound for every case, and the copy's parent folder is recreated
    // before the plant. The last case removes that folder again.
    fs::remove_all(root() + "/migration-staging");
    ASSERT_TRUE(staging());
    fs::create_directories(fs::path(at).parent_path());
    c.plant();
    adoption_ = {};
    auto adopted = adopt({{"repository2/a.jar", sha256_hex("aaaa"), 4}});
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error(), CoreError(CoreError::Io{c.message}));
    // The link and hard-link cases point at this file, so unchanged content shows no write went
    // through them.
    EXPECT_EQ(tamctl_test::read_text(dir_ / "outside/a.jar"), "outside");
  }
}

// Staging is pre-seeded with copies of a, b and c. c's copy is then spoiled, and the home holds
// only a.jar. The legacy pass adopts a first, which is why b lands at index 1.
TEST_F(LegacyAdoption, CopiesStagedEarlierServeWhatTheHomeNoLongerHolds) {
  artifacts_ = {artifact("a.jar", "aaaa"), artifact("b.jar", "bbbb"), artifact("c.jar", "cccc"),
                artifact("d.jar", "dddd")};
  auto dir = staging();
  ASSERT_TRUE(dir);
  for (const char* name : {"a.jar", "b.jar", "c.jar"}) {
    std::ofstream(staged(name)) << std::string(4, name[0]);
  }
  std::ofstream(staged("c.jar"), std::ios::trunc) << "CCCC";  // no longer verifies
  legacy("repository2/a.jar", "aaaa");
  auto source = bind();
  const auto index = migrate::artifact_digest_index(artifacts_);
  ASSERT_TRUE(migrate::adopt_legacy_files(adoption_,
                                          std::vector<ExportArtifact>{{"repository2/a.jar", sha256_hex("aaaa"), 4}},
                                          artifacts_, index, source, &*dir, log_));
  // b.jar came from the home in an earlier run, as the receipt remembers.
  migrate::adopt_staged_copies(adoption_, artifacts_, *dir, {{"b.jar", "repository2/old/b.jar"}}, source, log_);

  EXPECT_EQ(adoption_.adopted[1], (AdoptedFile{"b.jar", sha256_hex("bbbb"), home() + "/repository2/old/b.jar", 4}));
  EXPECT_EQ(adoption_.staged[1], (StagedCopy{"b.jar", sha256_hex("bbbb"), 4, "b.jar", "repository2/old/b.jar"}));
  EXPECT_EQ(adoption_.staged_seeds.at("https://cdn/b.jar"), (migrate::StagedSeed{"b.jar", sha256_hex("bbbb")}));
  EXPECT_EQ(log_.back(), (FetchLogEntry{"https://cdn/b.jar", FetchLogKind::adopted, "staged reuse of b.jar"}));
  EXPECT_EQ(adoption_.adopted.size(), 2u) << "c.jar no longer verifies, d.jar was never staged";

  // Without a record of where it came from, the copy is its own source.
  migrate::Adoption fresh;
  migrate::adopt_staged_copies(fresh, artifacts_, *dir, {}, source, log_);
  EXPECT_EQ(fresh.adopted[1], (AdoptedFile{"b.jar", sha256_hex("bbbb"), staged("b.jar"), 4}));
  EXPECT_EQ(fresh.staged[1], (StagedCopy{"b.jar", sha256_hex("bbbb"), 4, "b.jar", "b.jar"}));
}

// Game and channel must be single safe components and the digest must be lowercase. A refused bind
// creates nothing under root.
TEST(MigrationStaging, RefusesWhatCannotNameItsDirectoryAndRemovesAReleaseWhole) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  const auto bind = [&](const std::string& game, const std::string& channel, const std::string& digest) {
    auto bound = migrate::migration_staging_bind(platform::posix_file_system(), root, game, channel, digest);
    return bound ? std::string("ok") : bound.error().display();
  };
  EXPECT_EQ(bind("..", "live", kDigest), "io error: migration staging game/channel refused");
  EXPECT_EQ(bind("tamsel", "a/b", kDigest), "io error: migration staging game/channel refused");
  EXPECT_EQ(bind("tamsel", "live", upper(kDigest)), "io error: migration staging digest refused");
  EXPECT_FALSE(fs::exists(root));

  fs::create_directories(root + "/migration-staging/tamsel/live");
  fs::create_directories(dir / "elsewhere");
  // A symlink in place of the release directory is refused by name.
  fs::create_directory_symlink(dir / "elsewhere", root + "/migration-staging/tamsel/live/" + kDigest);
  EXPECT_EQ(bind("tamsel", "live", kDigest), "io error: refusing linked migration staging directory at " + root +
                                                 "/migration-staging/tamsel/live/" + kDigest);
  fs::remove_all(root);
  fs::create_directories(root);
  // A symlink at migration-staging itself is refused as a non-directory, and nothing is written
  // into its target.
  fs::create_directory_symlink(dir / "elsewhere", root + "/migration-staging");
  EXPECT_EQ(bind("tamsel", "live", kDigest),
            "io error: migration staging directory refused: refusing non-directory at " + root + "/migration-staging");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  fs::remove(root + "/migration-staging");

  EXPECT_EQ(bind("tamsel", "live", kDigest), "ok");
  std::ofstream(root + "/migration-staging/tamsel/live/" + kDigest + "/a.jar") << "a";
  fs::create_directory_symlink(dir / "elsewhere", root + "/migration-staging/tamsel/live/" + kDigest + "/link");
  // Removal takes the whole release directory, including a directory symlink inside it, without
  // emptying the symlink's target.
  ASSERT_TRUE(migrate::migration_staging_remove(platform::posix_file_system(), root, "tamsel", "live", kDigest));
  EXPECT_FALSE(fs::exists(root + "/migration-staging/tamsel/live/" + kDigest));
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
  // Removing a release that was never staged still succeeds.
  EXPECT_TRUE(migrate::migration_staging_remove(platform::posix_file_system(), root, "quon", "live", kDigest));

  // Components of up to 256 bytes pass and 257 fail. An embedded NUL, a backslash and an empty
  // name are all refused.
  EXPECT_TRUE(migrate::is_safe_path_component(std::string(256, 'x')));
  EXPECT_FALSE(migrate::is_safe_path_component(std::string(257, 'x')));
  EXPECT_FALSE(migrate::is_safe_path_component(std::string("a\0b", 3)));
  EXPECT_FALSE(migrate::is_safe_path_component("a\\b"));
  EXPECT_FALSE(migrate::is_safe_path_component(""));
}

// The names below `dir`, directories included, sorted.
std::vector<std::string> names_below(const std::string& dir) {
  std::vector<std::string> names;
  // Directories are included and paths are relative to `dir`, so the before and after listings can
  // be compared whole.
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir));
  std::sort(names.begin(), names.end());
  return names;
}

// The incoming copies of migrations that no longer run go from every
// release's staging: another process's (only the owner that holds the
// root migrates into it), and one this process left. A running
// migration's copy stays, and so does whatever is not exactly such a copy.
TEST(MigrationStaging, TheIncomingCopiesOfMigrationsThatNoLongerRunAreReclaimed) {
  tamctl_test::TempDir dir;
  const std::string root = dir / "root";
  const std::string own = std::to_string(platform::current_process_id());
  auto staging = migrate::migration_staging_bind(platform::posix_file_system(), root, "tamsel", "live", kDigest);
  ASSERT_TRUE(staging);
  // A migration that runs, its copy on its way.
  auto made = migrate::IncomingCopy::create(*staging);
  ASSERT_TRUE(made);
  std::optional<migrate::IncomingCopy> running(std::move(*made));
  const std::string running_at = running->file().path();
  std::ofstream(dir / "outside") << "outside";
  enum class Kind { file, directory, link };
  const struct {
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"~incoming.4194301.0", Kind::file, true},
      {"~incoming.4194301.17", Kind::file, true},
      {"~incoming." + own + ".999999", Kind::file, true},
      {"~incoming.4194302.0", Kind::link, true},
      {"~incoming.4194303.0", Kind::directory, false},
      {"~incoming.4194301", Kind::file, false},
      {"~incoming.4194301.x", Kind::file, false},
      {"~incoming.04194301.0", Kind::file, false},
      {"~incoming.4194301.0.1", Kind::file, false},
      {"lib/~incoming.4194301.0", Kind::file, false},
      {"client.jar", Kind::file, false},
  };
  std::vector<std::string> removed;
  // The same table is planted in two releases, tamsel/live and quon/beta, the latter with a digest
  // of 'e's.
  for (const std::string& release : {root + "/migration-staging/tamsel/live/" + kDigest,
                                     root + "/migration-staging/quon/beta/" + std::string(64, 'e')}) {
    for (const auto& c : cases) {
      const std::string at = release + "/" + c.name;
      fs::create_directories(fs::path(at).parent_path());
      if (c.kind == Kind::file) std::ofstream(at) << "x";
      if (c.kind == Kind::directory) fs::create_directories(at);
      if (c.kind == Kind::link) fs::create_symlink(dir / "outside", at);
      if (c.removed) removed.push_back(at);
    }
  }
  std::sort(removed.begin(), removed.end());
  // The listing is taken before reclaiming, so the expected survivors are that listing minus every
  // removed path.
  const auto before = names_below(root);

  auto report = migrate::reclaim_incoming_copies(platform::posix_file_system(), root);
  std::sort(report.removed.begin(), report.removed.end());
  EXPECT_EQ(report.removed, removed);
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  std::vector<std::string> kept = before;
  std::erase_if(kept, [&](const std::string& name) { return std::ranges::count(removed, root + "/" + name) > 0; });
  EXPECT_EQ(names_below(root), kept);
  // The running copy survives, and the symlink's target keeps its content.
  EXPECT_TRUE(fs::exists(running_at));
  EXPECT_EQ(tamctl_test::read_text(dir / "outside"), "outside");

  // Once the running copy is gone, nothing is left to reclaim.
  running.reset();
  // An empty report, with nothing removed and no failures, shows that dropping the running copy
  // left nothing behind.
  EXPECT_EQ(migrate::reclaim_incoming_copies(platform::posix_file_system(), root), migrate::IncomingCopiesReclaim{});
}

// Only "not found" says a release's staging holds nothing: any other
// failure to look into one keeps every copy, of every release, this pass.
TEST(MigrationStaging, AFailureToLookIntoTheStagingKeepsEveryCopyForThePass) {
  // Only ENOENT counts as an empty release. Any other error on beta's listing keeps live's copy
  // too, even though live is looked into later, and records a "list <path>: <strerror>" failure.
  const struct {
    const char* what;
    int code;
    bool removed;
  } cases[] = {
      {"not found", ENOENT, true},
      {"no access", EACCES, false},
      {"an I/O error", EIO, false},
      {"out of descriptors", EMFILE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir dir;
    const std::string root = dir / "root";
    const std::string beta = root + "/migration-staging/quon/beta/" + std::string(64, 'e');
    const std::string live = root + "/migration-staging/tamsel/live/" + kDigest;
    for (const std::string& release : {beta, live}) {
      fs::create_directories(release);
      std::ofstream(release + "/~incoming.4194301.0") << "x";
    }
    // The releases are looked into in the order of their names: quon's first.
    platform::FaultFileSystem faults(platform::posix_file_system());
    // Every listing of the beta release fails with the case's errno.
    faults.fail_always("list " + beta, c.code);

    const auto report = migrate::reclaim_incoming_copies(faults, root);
    EXPECT_EQ(report.removed,
              c.removed ? std::vector<std::string>{live + "/~incoming.4194301.0"} : std::vector<std::string>{});
    EXPECT_EQ(report.failures, c.removed ? std::vector<std::string>{}
                                         : std::vector<std::string>{"list " + beta + ": " + std::strerror(c.code)});
    EXPECT_EQ(fs::exists(live + "/~incoming.4194301.0"), !c.removed);
    // beta's copy stays in every case, because its listing never succeeded.
    EXPECT_TRUE(fs::exists(beta + "/~incoming.4194301.0"));
  }
}

}  // namespace
