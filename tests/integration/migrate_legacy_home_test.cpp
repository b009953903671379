// migrate_existing of a legacy client home through the real binary, with a
// release signed by the development test root (as demo/make_release.py
// signs one): the dry run that only reports, the denied ending that stages
// and records, and a rerun that reuses what was staged; the install with an
// artifact directory, a second run that changes nothing and a rerun that
// repairs a damaged file; the refusals that change nothing; unusable
// exports through --source and --home; and the
// legacy client's profile lock held by another process (an fcntl record
// lock, and a real Java client's FileChannel.lock); a release beyond the
// install's limits, and a data root on a volume too small for the copies
// and the release, refused before anything is staged, while a run cut short
// before its receipt is finished there; a listed file with a second hard
// link, fetched as one the home lacks; a home that is not there, named only
// once its release is settled.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/sha256.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "json/json.hpp"
#include "openssl_signer.hpp"
#include "platform/testing/foreign_record_lock.hpp"
#include "protocol/migration_contract.hpp"
#include "support/installed_channel.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace legacy_home_test {

namespace fs = std::filesystem;
namespace protocol = launcher_core::protocol;
using launcher_core::crypto::sha256_hex;
using protocol::FetchLogKind;
using tamctl_test::RunResult;

const std::string kRootKeyId = "tamsel-dev-test-root-01";
const std::string kUrl = "https://releases.tamselgames.com/live/";
const std::vector<tamctl_test::FixtureFile> kRelease = {
    {"client.jar", "the client"}, {"lib/a.jar", std::string(5000, 'a')}, {"lib/b.jar", "b"}};

// Every entry below `dir`: a file's content, "<dir>" or "<link>".
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(dir)) return entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir);
    entries[rel] = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : tamctl_test::read_text(e.path());
  }
  return entries;
}

class LegacyHomeMigration : public ::testing::Test {
 protected:
  LegacyHomeMigration()
      : root_signer_(
            tamctl_test::read_text(std::string(TAMCTL_TEST_DATA) + "/dev-keys/" + kRootKeyId + ".seed").substr(0, 64)) {
    write_release(tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease, shape()));
    legacy("repository2/4f/client.jar", "the client");
    legacy("repository2/9c/a.jar", std::string(5000, 'a'));
    export_text(R"({"schema":1,"game":"tamsel","channel":"live","profile":"main",)"
                R"("settings":{"clientArgs":["--safe-mode"]},"artifacts":[)" +
                listed("repository2/4f/client.jar", "the client") + "," +
                listed("repository2/9c/a.jar", std::string(5000, 'a')) + "]}");
  }
  ~LegacyHomeMigration() override { tamctl_test::stop_owner_daemons(root_.path()); }

  static tamctl_test::ManifestShape shape() {
    tamctl_test::ManifestShape s;
    s.key_id = kRootKeyId;
    return s;
  }
  static std::string listed(const std::string& path, const std::string& bytes) {
    return R"({"path":")" + path + R"(","sha256":")" + sha256_hex(bytes) + R"(","size":)" +
           std::to_string(bytes.size()) + "}";
  }
  std::string home() const { return files_ / "home/.tamselopenplay"; }
  std::string staging() const { return root_ / ("migration-staging/tamsel/live/" + digest_); }
  void write_release(const std::string& manifest, const catalog_test::OpensslSigner* signer = nullptr,
                     const std::string& key_id = kRootKeyId) {
    std::ofstream(files_ / "manifest.json", std::ios::binary | std::ios::trunc) << manifest;
    std::ofstream(files_ / "manifest.json.sig", std::ios::binary | std::ios::trunc)
        << (signer ? *signer : root_signer_).sidecar(launcher_core::catalog::SigningRole::manifest, manifest, key_id);
    digest_ = sha256_hex(manifest);
  }
  void legacy(const std::string& rel, const std::string& bytes) const {
    const fs::path path = home() + "/" + rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void export_text(const std::string& text, const std::string& dir = "") const {
    const std::string at = (dir.empty() ? home() : dir) + "/migration-export.json";
    fs::create_directories(fs::path(at).parent_path());
    fs::remove(at);  // never written through a link a case left there
    std::ofstream(at, std::ios::binary | std::ios::trunc) << text;
  }
  // An overlay directory holding `files` under their URL paths.
  std::string overlay_of(const std::vector<tamctl_test::FixtureFile>& files) const {
    const std::string overlay = files_ / "overlay";
    for (const auto& file : files) {
      const fs::path at = overlay + "/live/" + file.name;
      fs::create_directories(at.parent_path());
      std::ofstream(at, std::ios::binary) << file.bytes;
    }
    return overlay;
  }
  // The release with a lib/a.jar of `a` instead, which the home holds and
  // lists with client.jar; the overlay directory of the whole release.
  std::string release_with(const std::string& a) {
    const std::vector<tamctl_test::FixtureFile> release = {
        {"client.jar", "the client"}, {"lib/a.jar", a}, {"lib/b.jar", "b"}};
    write_release(tamctl_test::fixture_manifest("tamsel", "live", 7, release, shape()));
    legacy("repository2/9c/a.jar", a);
    export_text(R"({"schema":1,"game":"tamsel","channel":"live","settings":{"clientArgs":["--safe-mode"]},)"
                R"("artifacts":[)" +
                listed("repository2/4f/client.jar", "the client") + "," + listed("repository2/9c/a.jar", a) + "]}");
    return overlay_of(release);
  }
  RunResult migrate(std::vector<std::string> route, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--dev", "--root", data_root_, "migrate_existing"};
    args.insert(args.end(), route.begin(), route.end());
    args.insert(args.end(), {"--manifest", files_ / "manifest.json", "--manifest-sig", files_ / "manifest.json.sig"});
    args.insert(args.end(), extra.begin(), extra.end());
    tamctl_test::RunOptions options;
    options.env["HOME"] = files_ / "home";
    return tamctl_test::run_tamctl(args, options);
  }
  RunResult migrate_home(std::vector<std::string> extra = {}) { return migrate({"--home", home()}, std::move(extra)); }
  static protocol::MigrateExistingResponse report(const RunResult& run) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto read = launcher_core::json::from_text<protocol::MigrateExistingResponse>(run.out);
    EXPECT_TRUE(read) << run.out;
    return read ? *read : protocol::MigrateExistingResponse{};
  }
  static std::string refusal(const std::string& error, const std::string& details) {
    return R"({"error":")" + error + R"(","details":)" + details + "}\n";
  }
  static std::string invalid(const std::string& message) {
    return refusal("InvalidArgument", R"({"command":"migrate_existing","message":")" + message + R"("})");
  }
  // Nothing of a migration in the data root.
  void expect_nothing_written() const {
    EXPECT_FALSE(fs::exists(root_ / "migration-staging"));
    EXPECT_FALSE(fs::exists(root_ / "migration-receipt.json"));
    EXPECT_FALSE(fs::exists(root_ / "settings.json"));
  }
  std::vector<protocol::AdoptedFile> adopted() const {
    return {{"client.jar", sha256_hex("the client"), home() + "/repository2/4f/client.jar", 10},
            {"lib/a.jar", sha256_hex(std::string(5000, 'a')), home() + "/repository2/9c/a.jar", 5000}};
  }

  tamctl_test::TempDir root_;
  tamctl_test::TempDir files_;
  catalog_test::OpensslSigner root_signer_;
  std::string digest_;
  std::string data_root_ = root_.path();  // where migrate() runs
};

// A volume of its own for a data root: a tmpfs of `size` (owner-only)
// mounted over a fresh directory, unmounted once the owners serving there
// have stopped. Mounting needs the right to; `mounted()` says whether it
// was granted.
class SmallVolume {
 public:
  SmallVolume(std::string dir, const std::string& size) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallVolume() {
    if (!mounted_) return;
    tamctl_test::stop_owner_daemons(dir_);
    ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(LegacyHomeMigration, ADryRunListsWhatItWouldAdoptAndFetchAndWritesNothing) {
  const auto before = tree(home());
  const struct {
    std::vector<std::string> extra;
    std::string reason;
  } cases[] = {{{"--dry-run"}, "not adopted; artifact access denied (dev, no overlay)"},
               {{"--dry-run", "--artifact-dir", files_ / "overlay"}, "not adopted; would fetch"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto r = report(migrate_home(c.extra));
    EXPECT_EQ(r.adopted, adopted());
    EXPECT_EQ(r.adoptable_files, 2u);
    EXPECT_EQ(r.bytes_saved, 5010u);
    EXPECT_EQ(r.missing, (std::vector<protocol::MissingFile>{{"lib/b.jar", c.reason}}));
    EXPECT_EQ(
        r.fetch_log,
        (std::vector<protocol::FetchLogEntry>{
            {"manifest:" + digest_, FetchLogKind::metadata, "manifest verified for tamsel/live release_sequence=7"},
            {kUrl + "client.jar", FetchLogKind::adopted, "legacy reuse of repository2/4f/client.jar"},
            {kUrl + "lib/a.jar", FetchLogKind::adopted, "legacy reuse of repository2/9c/a.jar"},
            {kUrl + "lib/b.jar", FetchLogKind::missing, c.reason}}));
    EXPECT_EQ(r.game, "tamsel");
    EXPECT_TRUE(r.migrated.empty());
  }
  expect_nothing_written();
  EXPECT_EQ(tree(home()), before) << "not even the profiles lock";
}

TEST_F(LegacyHomeMigration, WithoutAnOverlayCopiesAreStagedAnUnfinishedReceiptKeptAndARerunReusesThem) {
  const auto before = tree(home());
  const auto first = report(migrate_home());
  const std::string denied = "artifact access denied (dev, no overlay)";
  EXPECT_EQ(first.adopted, adopted());
  EXPECT_EQ(first.missing, (std::vector<protocol::MissingFile>{{"lib/b.jar", denied}}));
  EXPECT_EQ(first.fetch_log.back(), (protocol::FetchLogEntry{kUrl + "lib/b.jar", FetchLogKind::missing, denied}));
  ASSERT_TRUE(first.settings);
  EXPECT_EQ(first.settings->status, "imported");
  EXPECT_EQ(tree(staging()),
            (std::map<std::string, std::string>{
                {"client.jar", "the client"}, {"lib", "<dir>"}, {"lib/a.jar", std::string(5000, 'a')}}));
  const std::string receipt = tamctl_test::read_text(root_ / "migration-receipt.json");
  EXPECT_TRUE(receipt.starts_with(R"({"schema":1,"entries":{"tamsel/live":{"source_home":")" + home() +
                                  R"(","label":")" + home() + R"(","source_kind":"client-data","manifest_digest":")" +
                                  digest_ + R"(","release_sequence":7,"adopted":[)"))
      << receipt;
  EXPECT_NE(receipt.find(R"("staged":[{"artifact":"client.jar","sha256":")" + sha256_hex("the client") +
                         R"(","size":10,"rel":"client.jar","source_rel":"repository2/4f/client.jar"},)"),
            std::string::npos)
      << receipt;
  EXPECT_NE(receipt.find(R"("export_schema":1,"completed":false,"updated_at":)"), std::string::npos) << receipt;
  // The one change to the home: the profile lock the guard takes.
  auto changed = tree(home());
  EXPECT_EQ(changed.erase("profiles2"), 1u);
  EXPECT_EQ(changed.erase("profiles2/profiles.lck"), 1u);
  EXPECT_EQ(changed, before);

  // The home loses a file since: its staged copy serves in its place, and
  // the copy still there is not written again.
  struct stat kept {};
  ASSERT_EQ(::stat((staging() + "/client.jar").c_str(), &kept), 0);
  fs::remove(home() + "/repository2/9c/a.jar");
  const auto rerun = report(migrate_home());
  EXPECT_EQ(rerun.adopted, adopted());
  EXPECT_EQ(rerun.fetch_log[2],
            (protocol::FetchLogEntry{kUrl + "lib/a.jar", FetchLogKind::adopted, "staged reuse of lib/a.jar"}));
  struct stat again {};
  ASSERT_EQ(::stat((staging() + "/client.jar").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, kept.st_ino);
  EXPECT_EQ(again.st_mtime, kept.st_mtime);
}

// With the artifacts it lacks in an overlay directory, the home's release
// is installed as the channel's first generation from the copies staged out
// of the home and the overlay's file; a second run finds it migrated and
// changes nothing, and once an installed byte is damaged a run installs it
// again.
TEST_F(LegacyHomeMigration, WithAnArtifactDirTheReleaseIsInstalledOnceAndRepairedWhenDamaged) {
  const std::string overlay = files_ / "overlay";
  fs::create_directories(overlay + "/live/lib");
  std::ofstream(overlay + "/live/lib/b.jar", std::ios::binary) << "b";
  const auto before = tree(home());
  const auto verify = [&] {
    return tamctl_test::run_tamctl({"--root", root_.path(), "verify_files", "--game", "tamsel", "--channel", "live"});
  };

  const auto first = report(migrate_home({"--artifact-dir", overlay}));
  EXPECT_EQ(first.adopted, adopted());
  EXPECT_EQ(first.fetched, std::vector<std::string>{"lib/b.jar"});
  EXPECT_TRUE(first.missing.empty());
  EXPECT_EQ(first.destination_digest, digest_);
  EXPECT_EQ(first.destination_generation, 1u);
  EXPECT_EQ(first.migrated, std::vector<std::string>{home()});
  EXPECT_TRUE(first.reverified);
  EXPECT_FALSE(first.already_migrated);
  EXPECT_EQ(first.attempts, 1u);
  ASSERT_EQ(first.fetch_log.size(), 6u);
  // The install's transfers log in the order they end.
  EXPECT_EQ(std::count(first.fetch_log.begin() + 3, first.fetch_log.end(),
                       protocol::FetchLogEntry{kUrl + "lib/b.jar", FetchLogKind::fetched, "dev-overlay bytes"}),
            1);
  const std::string receipt = tamctl_test::read_text(root_ / "migration-receipt.json");
  EXPECT_NE(receipt.find(R"("destination_generation":1,)"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find(R"("fetched":["lib/b.jar"],"missing":[],)"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find(R"("completed":true,)"), std::string::npos) << receipt;
  EXPECT_FALSE(fs::exists(staging())) << "the copies are installed";
  const std::string valid = R"({"game":"tamsel","channel":"live","valid":true,"checked_files":3,"corrupt_files":[]})"
                            "\n";
  EXPECT_EQ(verify().out, valid);
  // The one change to the home: the profile lock the guard takes.
  auto changed = tree(home());
  EXPECT_EQ(changed.erase("profiles2"), 1u);
  EXPECT_EQ(changed.erase("profiles2/profiles.lck"), 1u);
  EXPECT_EQ(changed, before);

  const auto settled_root = tree(root_.path());
  const auto settled_home = tree(home());
  const auto second = report(migrate_home({"--artifact-dir", overlay}));
  EXPECT_TRUE(second.already_migrated);
  EXPECT_EQ(second.destination_generation, 1u);
  EXPECT_EQ(second.fetched, std::vector<std::string>{"lib/b.jar"});
  EXPECT_EQ(tree(root_.path()), settled_root);
  EXPECT_EQ(tree(home()), settled_home);

  const std::string installed = root_ / ("installs/tamsel/live/versions/" + digest_ + "/1/lib/a.jar");
  std::fstream damage(installed, std::ios::binary | std::ios::in | std::ios::out);
  damage.seekp(100);
  damage.put('b');
  damage.close();
  EXPECT_EQ(verify().out,
            R"({"game":"tamsel","channel":"live","valid":false,"checked_files":3,"corrupt_files":["lib/a.jar"]})"
            "\n");
  const auto repaired = report(migrate_home({"--artifact-dir", overlay}));
  EXPECT_FALSE(repaired.already_migrated);
  EXPECT_EQ(repaired.destination_generation, 2u);
  EXPECT_TRUE(repaired.missing.empty());
  EXPECT_EQ(verify().out, valid);
}

// A listed file with a second hard link is never adopted, and its artifact
// is one the home does not hold: missing from a dry run, fetched by a run,
// with no fetch_log entry, adopted file or saved byte of its own.
TEST_F(LegacyHomeMigration, AListedFileWithASecondHardLinkIsFetchedLikeOneTheHomeLacks) {
  fs::create_hard_link(home() + "/repository2/9c/a.jar", files_ / "twin.jar");
  const std::string overlay = overlay_of(kRelease);
  const std::vector<protocol::AdoptedFile> client_only = {adopted().front()};
  const protocol::FetchLogEntry metadata{"manifest:" + digest_, FetchLogKind::metadata,
                                         "manifest verified for tamsel/live release_sequence=7"};
  const protocol::FetchLogEntry client{kUrl + "client.jar", FetchLogKind::adopted,
                                       "legacy reuse of repository2/4f/client.jar"};

  const auto dry = report(migrate_home({"--dry-run", "--artifact-dir", overlay}));
  EXPECT_EQ(dry.adopted, client_only);
  EXPECT_EQ(dry.adoptable_files, 1u);
  EXPECT_EQ(dry.bytes_saved, 10u);
  const std::string would = "not adopted; would fetch";
  EXPECT_EQ(dry.missing, (std::vector<protocol::MissingFile>{{"lib/a.jar", would}, {"lib/b.jar", would}}));
  EXPECT_EQ(dry.fetch_log, (std::vector<protocol::FetchLogEntry>{
                               metadata,
                               client,
                               {kUrl + "lib/a.jar", FetchLogKind::missing, would},
                               {kUrl + "lib/b.jar", FetchLogKind::missing, would},
                           }));

  const auto run = report(migrate_home({"--artifact-dir", overlay}));
  EXPECT_EQ(run.destination_generation, 1u);
  EXPECT_EQ(run.adopted, client_only);
  EXPECT_EQ(run.adoptable_files, 1u);
  EXPECT_EQ(run.bytes_saved, 10u);
  EXPECT_EQ(run.fetched, (std::vector<std::string>{"lib/a.jar", "lib/b.jar"}));
  EXPECT_TRUE(run.missing.empty());
  ASSERT_EQ(run.fetch_log.size(), 5u);
  EXPECT_EQ(run.fetch_log[0], metadata);
  EXPECT_EQ(run.fetch_log[1], client);
  // The install's transfers log in the order they end.
  std::vector<protocol::FetchLogEntry> served(run.fetch_log.begin() + 2, run.fetch_log.end());
  std::sort(served.begin(), served.end(),
            [](const protocol::FetchLogEntry& a, const protocol::FetchLogEntry& b) { return a.url < b.url; });
  EXPECT_EQ(served, (std::vector<protocol::FetchLogEntry>{
                        client,
                        {kUrl + "lib/a.jar", FetchLogKind::fetched, "dev-overlay bytes"},
                        {kUrl + "lib/b.jar", FetchLogKind::fetched, "dev-overlay bytes"},
                    }));
}

// A home known by its name is opened only once its release is settled: a
// fixture that cannot be read is the answer even for a home that is not
// there, which is named as itself once the fixture reads.
TEST_F(LegacyHomeMigration, AHomeThatIsNotThereIsNamedOnlyOnceItsReleaseIsSettled) {
  const std::string gone = files_ / "gone/.tamselopenplay";
  const RunResult unreadable = tamctl_test::run_tamctl(
      {"--dev", "--root", root_.path(), "migrate_existing", "--home", gone, "--manifest", "/nonexistent/m.json"});
  EXPECT_EQ(unreadable.exit_code, 1);
  // The read failure's own text is not this test's concern.
  EXPECT_TRUE(unreadable.err.starts_with(R"({"error":"Io","details":"fixture manifest read failed)")) << unreadable.err;
  const RunResult missing = migrate({"--home", gone});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, refusal("Io", "\"migration source root unopenable (" + gone + "): canonicalize " +
                                           files_.path() + "/gone: No such file or directory\""));
  expect_nothing_written();
}

TEST_F(LegacyHomeMigration, RefusalsChangeNothing) {
  const std::string manifest = tamctl_test::fixture_manifest("tamsel", "live", 7, kRelease, shape());
  const catalog_test::OpensslSigner stranger;
  std::string arm_only = manifest;
  arm_only.replace(arm_only.find(R"("arch":"x86_64")"), 15, R"("arch":"aarch64")");
  fs::create_directories(files_ / "elsewhere");
  fs::create_directories(files_ / "linked");
  fs::create_directory_symlink(files_ / "elsewhere", files_ / "linked/.tamselopenplay");
  const auto before = tree(home());
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::string home;
    std::string err;
  } cases[] = {
      {"a release of another channel",
       [&] { write_release(tamctl_test::fixture_manifest("tamsel", "beta", 7, kRelease, shape())); }, home(),
       invalid("fixture manifest rejected (wrong-target)")},
      {"a release signed by another key", [&] { write_release(manifest, &stranger, "other-key-01"); }, home(),
       invalid("fixture manifest rejected (untrusted-key)")},
      {"a release without a linux bundle", [&] { write_release(arm_only); }, home(),
       invalid("manifest has no bundle for the current platform")},
      {"a linked home", [&] { write_release(manifest); }, files_ / "linked/.tamselopenplay",
       refusal("Io", R"("refusing linked or unopenable migration source root at )" + files_.path() +
                         R"(/linked/.tamselopenplay: refusing non-directory or reparse-point path component")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const RunResult run = migrate({"--home", c.home});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
    expect_nothing_written();
    // Only a refusal after the guard leaves the lock it took.
    auto now = tree(home());
    now.erase("profiles2/profiles.lck");
    now.erase("profiles2");
    EXPECT_EQ(now, before);
  }
  EXPECT_TRUE(fs::is_empty(files_ / "elsewhere"));
}

// A release with an artifact larger than an install admits is refused
// before anything of the home is read for it, with the install's own
// refusal, by the dry run and the run alike; nothing is staged.
TEST_F(LegacyHomeMigration, AReleaseTheInstallWouldRefuseIsRefusedBeforeAnythingIsStaged) {
  // One byte over the install's per-artifact limit of 1 GiB, all zeros,
  // sparse on disk; its SHA-256 is that of `head -c 1073741825 /dev/zero`.
  const std::uint64_t over = 1'073'741'825;
  const std::string zeros = "6d9bfe50425f2dfe4e2ac07efee1f0bc9d567348ad4aed62704ffe6f5884e9a8";
  std::string manifest =
      tamctl_test::fixture_manifest("tamsel", "live", 7, {{"client.jar", "the client"}, {"big.jar", "z"}}, shape());
  const std::string small = sha256_hex("z") + R"(","size":1,)";
  manifest.replace(manifest.find(small), small.size(), zeros + R"(","size":)" + std::to_string(over) + ",");
  write_release(manifest);
  const std::string big = home() + "/repository2/00/big.jar";
  fs::create_directories(fs::path(big).parent_path());
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, over);
  export_text(R"({"schema":1,"game":"tamsel","channel":"live","artifacts":[)" +
              listed("repository2/4f/client.jar", "the client") + R"(,{"path":"repository2/00/big.jar","sha256":")" +
              zeros + R"(","size":)" + std::to_string(over) + "}]}");

  const std::string refused = refusal(
      "InvalidArgument", R"({"command":"install_update","message":"artifact size 1073741825 exceeds the 1073741824 )"
                         R"(byte limit"})");
  const RunResult dry = migrate_home({"--dry-run"});
  ASSERT_EQ(dry.err, refused) << "the dry run counted it adoptable: " << dry.out;
  const RunResult run = migrate_home({"--artifact-dir", files_ / "overlay"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, refused);
  expect_nothing_written();
  EXPECT_EQ(fs::file_size(big), over);
}

// On a volume without room for the release, the migration is refused
// before it copies anything, with the install's text and the release's
// size as its need, and leaves nothing; install_update of the same release
// is refused there alike. A volume with room for the release once, though
// not for it and a copy of what the home holds, is enough: the copies the
// migration stages are what the install places.
TEST_F(LegacyHomeMigration, AVolumeWithoutRoomForTheReleaseIsRefusedBeforeAnythingIsCopiedAndRoomForItOnceIsEnough) {
  const std::string overlay = release_with(std::string(3'000'000, 'a'));
  // The release's three files, client.jar and lib/a.jar copied from the home.
  const std::uint64_t need = 10 + 3'000'000 + 1;

  SmallVolume tight(files_ / "tight", "2m");
  if (!tight.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tight.why();
  data_root_ = tight.path();
  const auto before = tree(home());
  const RunResult refused = migrate_home({"--artifact-dir", overlay});
  EXPECT_EQ(refused.exit_code, 1);
  const std::string text = "insufficient disk space for install: need " + std::to_string(need) + " bytes, ";
  EXPECT_TRUE(refused.err.starts_with(R"({"error":"Io","details":")" + text)) << refused.err;
  EXPECT_FALSE(fs::exists(tight.path() + "/migration-staging"));
  EXPECT_FALSE(fs::exists(tight.path() + "/migration-receipt.json"));
  EXPECT_FALSE(fs::exists(tight.path() + "/settings.json"));
  EXPECT_FALSE(fs::exists(tight.path() + "/installs/tamsel/live/versions"));
  auto changed = tree(home());
  changed.erase("profiles2/profiles.lck");
  changed.erase("profiles2");
  EXPECT_EQ(changed, before) << "only the profiles lock";

  const RunResult installed =
      tamctl_test::run_tamctl({"--dev", "--root", tight.path(), "install_update", "--game", "tamsel", "--channel",
                               "live", "--manifest", files_ / "manifest.json", "--artifact-dir", overlay});
  EXPECT_EQ(installed.exit_code, 1);
  EXPECT_TRUE(installed.err.starts_with(R"({"error":"Io","details":")" + text)) << installed.err;

  SmallVolume roomy(files_ / "roomy", "4m");
  ASSERT_TRUE(roomy.mounted()) << roomy.why();
  data_root_ = roomy.path();
  const auto migrated = report(migrate_home({"--artifact-dir", overlay}));
  EXPECT_EQ(migrated.destination_generation, 1u);
  EXPECT_EQ(migrated.fetched, std::vector<std::string>{"lib/b.jar"});
  EXPECT_FALSE(fs::exists(roomy.path() + "/migration-staging/tamsel/live/" + digest_));
}

// A run cut short after its install committed and before its receipt was
// written (here: its receipt removed) is finished by the next run on a
// volume with room for the release once, which it holds already: the
// install takes nothing, so nothing is copied and no room asked for.
TEST_F(LegacyHomeMigration, ARunCutShortBeforeItsReceiptIsFinishedOnAVolumeWithRoomForTheReleaseOnce) {
  const std::string overlay = release_with(std::string(1'200'000, 'a'));

  SmallVolume volume(files_ / "volume", "2m");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.why();
  data_root_ = volume.path();
  const auto first = report(migrate_home({"--artifact-dir", overlay}));
  ASSERT_EQ(first.destination_generation, 1u);
  fs::remove(volume.path() + "/migration-receipt.json");

  const auto rerun = report(migrate_home({"--artifact-dir", overlay}));
  EXPECT_FALSE(rerun.already_migrated);
  EXPECT_EQ(rerun.destination_generation, 1u);
  EXPECT_EQ(rerun.destination_digest, digest_);
  EXPECT_EQ(rerun.adoptable_files, 2u);
  EXPECT_TRUE(rerun.fetched.empty());
  EXPECT_TRUE(rerun.missing.empty());
  const std::string receipt = tamctl_test::read_text(volume.path() + "/migration-receipt.json");
  EXPECT_NE(receipt.find(R"("staged":[],"fetched":[],"missing":[],)"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find(R"("completed":true,)"), std::string::npos) << receipt;
  EXPECT_FALSE(fs::exists(volume.path() + "/migration-staging/tamsel/live/" + digest_));
  EXPECT_TRUE(report(migrate_home({"--artifact-dir", overlay})).already_migrated);
}

// An export that cannot be used refuses an explicit source, which learns
// its game and channel from it; a legacy home known by its name ends not
// migrated instead, recording an unfinished receipt entry outside a dry run.
TEST_F(LegacyHomeMigration, AnUnusableExportRefusesASourceAndEndsAHomeNotMigrated) {
  const std::string source = files_ / "source";
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
    std::string detail;
  } cases[] = {
      {"no JSON", [&](const std::string& dir) { export_text("{", dir); },
       "export is not JSON (EOF while parsing an object at line 1 column 1): NOT MIGRATED"},
      {"a link",
       [&](const std::string& dir) {
         export_text("{}", files_ / "elsewhere");
         fs::remove(dir + "/migration-export.json");
         fs::create_symlink(files_ / "elsewhere/migration-export.json", dir + "/migration-export.json");
       },
       "client export unavailable (unreadable): NOT MIGRATED"},
      {"schema 2",
       [&](const std::string& dir) { export_text(R"({"schema":2,"game":"tamsel","channel":"live"})", dir); },
       "unknown export schema 2: NOT MIGRATED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(source);
    fs::create_directories(source);
    c.plant(source);
    const RunResult refused = migrate({"--source", source});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, invalid(c.detail));
    expect_nothing_written();

    c.plant(home());
    const auto dry = report(migrate_home({"--dry-run"}));
    EXPECT_EQ(dry.settings, (protocol::MigrationSettingsStep{"not_migrated", c.detail, std::nullopt}));
    EXPECT_EQ(dry.missing.size(), 3u);
    EXPECT_EQ(dry.missing[0], (protocol::MissingFile{"client.jar", c.detail}));
    expect_nothing_written();

    const auto run = report(migrate_home());
    EXPECT_EQ(run.adoptable_files, 0u);
    EXPECT_EQ(run.fetch_log.back(), (protocol::FetchLogEntry{kUrl + "lib/b.jar", FetchLogKind::missing, c.detail}));
    const std::string receipt = tamctl_test::read_text(root_ / "migration-receipt.json");
    EXPECT_NE(receipt.find(R"("adopted":[],"staged":[],"fetched":[],"missing":[{"artifact":"client.jar","reason":")" +
                           c.detail + R"("},)"),
              std::string::npos)
        << receipt;
    EXPECT_NE(receipt.find(R"("settings":{"status":"not_migrated","detail":")" + c.detail +
                           R"("},"export_schema":1,"completed":false,)"),
              std::string::npos)
        << receipt;
    fs::remove(root_ / "migration-receipt.json");
  }
}

// The legacy client holds `profiles2/profiles.lck` locked while it runs:
// a migration is refused at once and changes nothing, a dry run is not,
// and once the client has gone the migration runs.
TEST_F(LegacyHomeMigration, ALegacyClientHoldingItsProfileLockRefusesAMigrationUntilItGoes) {
  fs::create_directories(home() + "/profiles2");
  const std::string lock = home() + "/profiles2/profiles.lck";
  std::ofstream(lock) << "client state";
  tamctl_test::TempDir classes;
  const bool have_java = tamctl_test::run_to_exit({"javac", "-d", classes.path(),
                                                   std::string(TAMCTL_LEGACY_CLIENT) + "/ProfileLock.java"}) == 0;
  ASSERT_TRUE(have_java) << "javac failed";

  const std::string held = refusal("Conflict", R"({"message":"migration refused: legacy client holds the profiles )"
                                               R"(lock for )" +
                                                   home() + R"( (legacy lock holder); stop legacy clients first"})");
  const struct {
    const char* holder;
    std::function<std::function<void()>()> hold;  // takes the lock; gives what lets go of it
  } holders[] = {
      {"an fcntl record lock",
       [&]() -> std::function<void()> {
         auto taken = platform::ForeignRecordLock::hold(lock);
         EXPECT_TRUE(taken);
         auto shared = std::shared_ptr<platform::ForeignRecordLock>(taken ? std::move(*taken) : nullptr);
         return [shared]() mutable { shared.reset(); };
       }},
      {"a Java client's FileChannel.lock",
       [&]() -> std::function<void()> {
         const std::string marker = classes / "locked";
         fs::remove(marker);
         auto client = std::make_shared<tamctl_test::SpawnedChild>(
             tamctl_test::SpawnedChild::start({"java", "-cp", classes.path(), "ProfileLock", lock, marker}));
         EXPECT_TRUE(tamctl_test::eventually([&] { return tamctl_test::read_text(marker) == "locked"; },
                                             std::chrono::seconds(30)));
         return [client]() mutable { client->kill(); };
       }},
  };
  for (const auto& h : holders) {
    SCOPED_TRACE(h.holder);
    fs::remove_all(root_ / "migration-staging");
    fs::remove(root_ / "migration-receipt.json");
    fs::remove(root_ / "settings.json");
    const auto before = tree(home());
    auto release = h.hold();
    const RunResult refused = migrate_home();
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, held);
    expect_nothing_written();
    EXPECT_EQ(tree(home()), before);

    EXPECT_EQ(report(migrate_home({"--dry-run"})).adoptable_files, 2u);
    release();
    EXPECT_EQ(report(migrate_home()).adoptable_files, 2u);
    EXPECT_TRUE(fs::exists(root_ / "migration-receipt.json"));
    EXPECT_EQ(tamctl_test::read_text(lock), "client state");
  }
}

}  // namespace legacy_home_test
