// A payload archive on its way to a placed generation: staged as it
// streams, verified, placed by one rename, sealed. Hostile archives leave
// nothing behind; a crash at any step leaves the generation wholly placed
// or not at all, and the next attempt succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "launcher_generations/archive_writer.hpp"
#include "launcher_generations/launcher_generation_fixture.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/launcher_generation_placement.hpp"
#include "launcher_generations/launcher_generation_seal.hpp"
#include "launcher_generations/launcher_generation_staging.hpp"
#include "launcher_generations/staged_tree_sync.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lg = launcher_core::launcher_generations;
using generation_test::mode_of;
using generation_test::write_file;
using launcher_core::catalog::ArchName;
using launcher_core::catalog::OsName;
using launcher_core::protocol::CoreError;
using payload_test::gzip;
using payload_test::TarWriter;
using Fault = platform::FaultFileSystem::Fault;
using FaultKind = platform::FaultFileSystem::FaultKind;

// The tree most tests install: one file at the top and two below it, one of them two directories
// down, so staging has to create nested directories. SetUp adds the receipt and packs the tree.
const generation_test::Files kInstalledFiles = {
    {"tamctl.AppImage", "the launcher"}, {"lib/helper.so", "helper"}, {"share/doc/README", "read me"}};

// Everything beneath `dir`, sorted: "d/" for directories, "f" for files,
// "l@" for links.
std::vector<std::string> tree_of(const std::string& dir) {
  std::vector<std::string> entries;
  // A directory that does not exist reads as empty, so the same check covers a root that was never
  // created and one that was emptied again.
  if (!fs::exists(dir)) return entries;
  // The iterator follows the root when `dir` is itself a link, but it never enters a link found
  // inside. Such a link is listed once, with "@".
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(e.path(), dir).string();
    // The link test comes first because is_directory follows links and would list a link to a
    // directory as "/".
    entries.push_back(e.is_symlink() ? relative + "@" : e.is_directory() ? relative + "/" : relative);
  }
  // Iteration order is unspecified, so sorting by bytes makes two listings comparable, with "lib/"
  // just before "lib/helper.so".
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Each test gets its own temporary directory holding the packed payload of a source tree and that
// tree's identity. Staging and the generation root both lie under root/, so one remove_all of root
// resets both between cases.
class LauncherGenerationInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // identity_ must be set before install() runs, since the expected identity and the placed path
    // both come from it.
    identity_ = generation_test::make_generation(tmp_ / "src", kInstalledFiles);
    generation_test::pack(tmp_ / "src", payload_);
  }

  // The expected os, arch and version match what make_generation writes by default, so this
  // request verifies as it stands. Tests change a copy to force a mismatch.
  [[nodiscard]] lg::LauncherGenerationInstall install(lg::PlacementRoad road = lg::PlacementRoad::update) const {
    return {staging_, "payload.d", generations_, {OsName::linux, ArchName::x86_64, "1.2.3", identity_}, road, {}};
  }

  // The payload file at `path` installed through `layer`: the placed
  // generation's path (D for the temporary directory) or the failure.
  std::string run(platform::FileSystem& layer, const std::string& path, const lg::LauncherGenerationInstall& how) {
    // Only the file name of `path` is used, opened inside the temporary directory, so every
    // payload a test installs must lie directly in it.
    auto dir = layer.open_directory(tmp_.path());
    if (!dir) return "cannot open: " + dir.error().message();
    auto file = (*dir)->open_file(fs::path(path).filename().string(), platform::FileAccess::read);
    if (!file) return "cannot open: " + file.error().message();
    auto placed = lg::install_launcher_generation_payload(layer, **file, how);
    // Errors and paths show the temporary directory as D, so expected strings do not depend on
    // where it was made.
    if (!placed) return tamctl_test::with_d(placed.error().display(), tmp_.path());
    // A successful run reads "<path> <version>", with " reused" added when the generation was
    // already in place before this install.
    return tamctl_test::with_d(placed->path, tmp_.path()) + " " + placed->version + (placed->reused ? " reused" : "");
  }
  std::string run(const lg::LauncherGenerationInstall& how) {
    return run(platform::posix_file_system(), payload_, how);
  }

  [[nodiscard]] std::string placed() const { return generations_ + "/" + identity_; }

  // Declared first, so the path members below, which are initialised in declaration order, can be
  // built from it.
  tamctl_test::TempDir tmp_;
  std::string payload_ = tmp_ / "payload.tgz";
  std::string staging_ = tmp_ / "root/staging/selfupdate";
  std::string generations_ = tmp_ / "root/installs/launcher-generations";
  std::string identity_;
};

TEST_F(LauncherGenerationInstall, APayloadBecomesAPlacedSealedGeneration) {
  EXPECT_EQ(run(install()), "D/root/installs/launcher-generations/" + identity_ + " 1.2.3");
  EXPECT_EQ(tree_of(placed()), (std::vector<std::string>{"build-identity.json", "lib/", "lib/helper.so", "share/",
                                                         "share/doc/", "share/doc/README", "tamctl.AppImage"}));
  EXPECT_EQ(tamctl_test::read_text(placed() + "/tamctl.AppImage"), "the launcher");
  // Success leaves nothing in staging: the staged tree has been moved out to its place.
  EXPECT_TRUE(tree_of(staging_).empty());
  // Made 0755 (as far as the umask lets), sealed without write bits.
  const unsigned made = 0755 & ~generation_test::current_umask();
  // With a umask of 022, made is 0755 and a sealed file reads 0555. The directory check below
  // shows that directories keep their write bits.
  EXPECT_EQ(mode_of(placed() + "/tamctl.AppImage"), made & ~0222u);
  EXPECT_EQ(mode_of(placed() + "/share/doc/README"), made & ~0222u);
  EXPECT_EQ(mode_of(placed() + "/share/doc"), made);
  // The entry point found is the one AppImage at the top of the placed tree.
  EXPECT_EQ(generation_test::shown(lg::generation_entry_point(platform::posix_file_system(), placed(), OsName::linux),
                                   tmp_.path()),
            "ok D/root/installs/launcher-generations/" + identity_ + "/tamctl.AppImage");
  EXPECT_EQ(generation_test::shown(lg::installed_generation_verify(platform::posix_file_system(), placed(),
                                                                   OsName::linux, ArchName::x86_64, "1.2.3", identity_),
                                   tmp_.path()),
            "ok 1.2.3");
}

TEST_F(LauncherGenerationInstall, AGenerationPlacedBeforeIsVerifiedAndReused) {
  ASSERT_EQ(run(install()), "D/root/installs/launcher-generations/" + identity_ + " 1.2.3");
  // The second install finds the same identity already placed and verified, reports it reused, and
  // still leaves staging empty.
  EXPECT_EQ(run(install()), "D/root/installs/launcher-generations/" + identity_ + " 1.2.3 reused");
  EXPECT_TRUE(tree_of(staging_).empty());
}

// If the target is occupied by something that does not verify, the install fails with the receipt
// reported missing, and whatever is there is neither removed nor replaced.
TEST_F(LauncherGenerationInstall, ATargetThatFailsVerificationIsLeftAsItIs) {
  const std::string missing = "verification mismatch for 'D/root/installs/launcher-generations/" + identity_ +
                              "/build-identity.json' in 'self-update': expected readable generation receipt, found "
                              "missing";
  const struct {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> left;
  } cases[] = {
      {"a directory of something else", [&] { write_file(placed() + "/junk", "junk"); }, {"junk"}},
      {"a link to a good generation",
       [&] {
         fs::create_directories(generations_);
         fs::create_directory_symlink(tmp_ / "src", placed());
       },
       {"build-identity.json", "lib/", "lib/helper.so", "share/", "share/doc/", "share/doc/README", "tamctl.AppImage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no staging and no generations at all.
    fs::remove_all(tmp_ / "root");
    c.make();
    EXPECT_EQ(run(install()), missing);
    // For the link case, tree_of follows the root link, so the expected listing is the source
    // tree's, unchanged.
    EXPECT_EQ(tree_of(placed()), c.left);
    // The staged generation stays for the next attempt to remove.
    EXPECT_TRUE(fs::is_directory(staging_ + "/payload.d/lib"));
  }
}

TEST_F(LauncherGenerationInstall, WhatStagingLeftBeforeIsRemovedFirstAndALinkAsTheLink) {
  // A leftover under the staging name, as an interrupted attempt would leave it.
  write_file(staging_ + "/payload.d/stale", "from an earlier attempt");
  ASSERT_EQ(run(install()), "D/root/installs/launcher-generations/" + identity_ + " 1.2.3");
  // The leftover is not carried into the placed generation, so staging clears the name before
  // unpacking.
  EXPECT_FALSE(fs::exists(placed() + "/stale"));

  fs::remove_all(tmp_ / "root");
  write_file(tmp_ / "elsewhere/keep", "kept");
  fs::create_directories(staging_);
  // This time the staging name is a link to a directory outside staging.
  fs::create_directory_symlink(tmp_ / "elsewhere", staging_ + "/payload.d");
  ASSERT_EQ(run(install()), "D/root/installs/launcher-generations/" + identity_ + " 1.2.3");
  // Clearing the name removed only the link: the directory it pointed to keeps its file, and
  // nothing from it reached the generation.
  EXPECT_EQ(tree_of(tmp_ / "elsewhere"), std::vector<std::string>{"keep"});
  EXPECT_FALSE(fs::exists(placed() + "/keep"));
}

TEST_F(LauncherGenerationInstall, HostilePayloadsAreRefusedAndLeaveNothingPlaced) {
  const std::string good(100, 'g');
  // Every archive except the truncated one starts with a good top-level file, so the refusal comes
  // from the entry after it. "./tamctl.AppImage" names the same file as the first entry, and the
  // member of type '2' is a tar symbolic link.
  const struct {
    const char* what;
    std::string archive;
    std::string expected;
  } cases[] = {
      {"traversal", gzip(TarWriter().file("tamctl.AppImage", good).file("../outside/evil", "x").bytes()),
       "parent traversal in '../outside/evil'"},
      {"absolute path", gzip(TarWriter().file("tamctl.AppImage", good).file("/tmp/evil", "x").bytes()),
       "absolute entry '/tmp/evil'"},
      {"link", gzip(TarWriter().file("tamctl.AppImage", good).member("lib", '2').bytes()), "link entry in tar"},
      {"oversize entry", gzip(TarWriter().file("tamctl.AppImage", good).member("big", '0', "", (1ull << 30)).bytes()),
       "extraction cap exceeded"},
      {"duplicate name", gzip(TarWriter().file("tamctl.AppImage", good).file("./tamctl.AppImage", "x").bytes()),
       "duplicate entry 'tamctl.AppImage'"},
      {"truncated stream",
       [&] {
         // Cutting the last 6 bytes of the real payload breaks the 8-byte gzip trailer, so
         // decoding ends early.
         const std::string whole = tamctl_test::read_text(payload_);
         return whole.substr(0, whole.size() - 6);
       }(),
       "tar entry failed: gzip decode failed: unexpected end of stream"},
  };
  // The traversal target exists, so the check below can show that nothing was written into it.
  fs::create_directories(tmp_ / "outside");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_ / "root");
    write_file(tmp_ / "hostile.tgz", c.archive);
    // Every refusal comes out under one prefix, whichever entry of the stream caused it.
    EXPECT_EQ(run(platform::posix_file_system(), tmp_ / "hostile.tgz", install()),
              "invalid argument for 'apply_self_update': payload archive rejected: " + c.expected);
    // A refused archive leaves nothing in staging or in the generation root, unlike a verification
    // failure, which keeps the staged tree.
    EXPECT_TRUE(tree_of(staging_).empty());
    EXPECT_TRUE(tree_of(generations_).empty());
    EXPECT_TRUE(tree_of(tmp_ / "outside").empty());
  }
}

TEST_F(LauncherGenerationInstall, AStagedGenerationThatIsNotTheExpectedOneStaysStagedUnplaced) {
  auto how = install();
  // The receipt in the payload says 1.2.3, so verification after staging fails on the version.
  how.expected.version = "1.2.4";
  EXPECT_EQ(run(how),
            "verification mismatch for 'generation receipt version' in 'self-update': expected 1.2.4, "
            "found 1.2.3");
  EXPECT_TRUE(tree_of(generations_).empty());
  // A mismatch leaves the staged tree where it is and places nothing.
  EXPECT_TRUE(fs::exists(staging_ + "/payload.d/tamctl.AppImage"));
}

TEST_F(LauncherGenerationInstall, AFailedRenameIsWordedForItsRoad) {
  for (const auto& [road, words] : {std::pair{lg::PlacementRoad::update, "generation placement failed"},
                                    std::pair{lg::PlacementRoad::seed, "seed generation placement failed"}}) {
    SCOPED_TRACE(words);
    fs::remove_all(tmp_ / "root");
    platform::FaultFileSystem faulty(platform::posix_file_system());
    // Every operation the layer names with the prefix "move " fails with EACCES, so the placing
    // step fails. The message names the target and is worded by road.
    faulty.fail_always("move ", EACCES);
    EXPECT_EQ(run(faulty, payload_, install(road)), std::string("io error: ") + words +
                                                        " at D/root/installs/launcher-generations/" + identity_ +
                                                        ": Permission denied");
  }
}

// Every operation of a whole install fails once (an error, or the machine
// stopping there and losing what was not synced): afterwards the
// generation is either wholly placed and intact or not placed at all, and
// a second attempt places it.
TEST_F(LauncherGenerationInstall, ACrashAnywhereLeavesTheGenerationWholeOrAbsentAndTheNextAttemptPlacesIt) {
  // A smaller generation: one file at the top, one beneath, is every kind
  // of step there is, in fewer steps.
  fs::remove_all(tmp_ / "src");
  // Replaces the fixture's payload and identity before any install runs.
  identity_ = generation_test::make_generation(tmp_ / "src", {{"tamctl.AppImage", "x"}, {"lib/helper.so", "y"}});
  generation_test::pack(tmp_ / "src", payload_);
  // The number of operations in one fault-free run. The loop below arms a fault at each of them in
  // turn, from the first to the last.
  std::size_t clean_ops = 0;
  {
    platform::FaultFileSystem faulty(platform::posix_file_system());
    ASSERT_EQ(run(faulty, payload_, install()), "D/root/installs/launcher-generations/" + identity_ + " 1.2.3");
    clean_ops = faulty.operation_count();
    // What was placed survives a power loss right after.
    ASSERT_TRUE(faulty.simulate_power_loss());
    EXPECT_EQ(
        generation_test::shown(lg::generation_receipt_verify(platform::posix_file_system(), placed(),
                                                             {OsName::linux, ArchName::x86_64, "1.2.3", identity_}),
                               tmp_.path()),
        "ok 1.2.3");
  }
  // A "fail" fault makes the armed operation return EIO. A "crash" fault stops the run there, and
  // with the power loss below, anything not yet synced is lost.
  const struct {
    const char* label;
    FaultKind kind;
    int code;
  } faults[] = {{"EIO", FaultKind::fail, EIO}, {"crash", FaultKind::crash, EIO}};
  for (const auto& f : faults) {
    for (std::size_t at = 1; at <= clean_ops; ++at) {
      // Each armed run starts with no staging and no generations.
      fs::remove_all(tmp_ / "root");
      platform::FaultFileSystem faulty(platform::posix_file_system());
      faulty.arm(Fault{at, f.kind, f.code});
      const std::string outcome = run(faulty, payload_, install());
      SCOPED_TRACE(std::string(f.label) + " at operation " + std::to_string(at) + ": " + outcome);
      faulty.reset();
      // Drops whatever the faulted run wrote but never synced.
      ASSERT_TRUE(faulty.simulate_power_loss());
      // A generation found at its place after the loss must verify fully, so placement is never
      // seen half done.
      if (fs::exists(placed())) {
        EXPECT_EQ(
            generation_test::shown(lg::generation_receipt_verify(platform::posix_file_system(), placed(),
                                                                 {OsName::linux, ArchName::x86_64, "1.2.3", identity_}),
                                   tmp_.path()),
            "ok 1.2.3");
      }
      // Whether the next attempt finds the generation placed is settled
      // before it runs.
      const bool placed_before = outcome.starts_with("D/") || fs::exists(placed());
      // The retry runs on the plain layer. It must place the generation fresh, or report it reused
      // when it was already there.
      EXPECT_EQ(run(install()),
                "D/root/installs/launcher-generations/" + identity_ + " 1.2.3" + (placed_before ? " reused" : ""));
    }
  }
}

// A staged generation is durable as it stands: every file's data and
// every name in the tree survive a power loss right after staging.
TEST_F(LauncherGenerationInstall, AStagedGenerationSurvivesAPowerLoss) {
  // Staging runs alone here, with no verification or placement after it.
  platform::FaultFileSystem faulty(platform::posix_file_system());
  fs::create_directories(staging_);
  auto staging = faulty.open_directory(staging_);
  ASSERT_TRUE(staging);
  auto dir = faulty.open_directory(tmp_.path());
  ASSERT_TRUE(dir);
  auto payload = (*dir)->open_file("payload.tgz", platform::FileAccess::read);
  ASSERT_TRUE(payload);
  ASSERT_TRUE(lg::stage_launcher_generation_payload(**staging, "payload.d", **payload, OsName::linux));
  ASSERT_TRUE(faulty.simulate_power_loss());
  // The receipt still verifies against the staged tree after the loss, which requires both the
  // file data and the directory entries to have been synced.
  EXPECT_EQ(generation_test::shown(lg::generation_receipt_verify(platform::posix_file_system(), staging_ + "/payload.d",
                                                                 {OsName::linux, ArchName::x86_64, "1.2.3", identity_}),
                                   tmp_.path()),
            "ok 1.2.3");
}

// Sealing clears only the write bits of each file and keeps its read and execute bits as they
// were.
TEST(GenerationSeal, OnlyWriteBitsAreRemoved) {
  tamctl_test::TempDir tmp;
  // For example, 0750 becomes 0550 and 0600 becomes 0400, while a file with no bits stays 0.
  const struct {
    const char* name;
    unsigned before;
    unsigned after;
  } files[] = {{"run", 0755, 0555},    {"own", 0750, 0550},     {"doc", 0644, 0444},
               {"secret", 0600, 0400}, {"sub/all", 0777, 0555}, {"sub/none", 0, 0}};
  for (const auto& f : files) {
    write_file(tmp / ("gen/" + std::string(f.name)), "x");
    fs::permissions(tmp / ("gen/" + std::string(f.name)), fs::perms(f.before));
  }
  // Set after the files are written into it. The sealed subdirectory keeps 0770, so directories
  // are left as they are.
  fs::permissions(tmp / "gen/sub", fs::perms(0770));
  auto dir = platform::posix_file_system().open_directory(tmp / "gen");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(lg::generation_seal(**dir));
  for (const auto& f : files) EXPECT_EQ(mode_of(tmp / ("gen/" + std::string(f.name))), f.after) << f.name;
  EXPECT_EQ(mode_of(tmp / "gen/sub"), 0770u);
  // A sealed tree still syncs: the files are opened for reading only.
  EXPECT_TRUE(lg::staged_tree_sync(**dir));

  // A link added to the sealed tree, pointing at a file beside it.
  fs::create_symlink("run", tmp / "gen/sub/link");
  auto sealed = lg::generation_seal(**dir);
  // The seal stops at the link with an io error instead of passing over it.
  ASSERT_FALSE(sealed);
  EXPECT_EQ(tamctl_test::with_d(sealed.error().display(), tmp.path()),
            "io error: seal permissions failed at D/gen/sub/link: Operation not supported");
  // Sync refuses the same link as an invalid argument, not as an io error.
  auto synced = lg::staged_tree_sync(**dir);
  ASSERT_FALSE(synced);
  EXPECT_EQ(tamctl_test::with_d(synced.error().display(), tmp.path()),
            "invalid argument for 'apply_self_update': staged tree holds a link at D/gen/sub/link");
}

}  // namespace
