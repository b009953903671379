// The install/update operation on a temporary install root: what it
// stages, places, activates and tells its observers, and what it leaves
// after a failure or a cancel at each of its steps.
#include "install/install_update_operation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "install/activation_store.hpp"
#include "install/generation_checks.hpp"
#include "install/install_reclaim.hpp"
#include "install/ready_artifacts.hpp"
#include "install_scenario.hpp"
#include "patch_bytes.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::install {
namespace {

namespace fs = std::filesystem;
using install_test::MemorySource;
using install_test::Observed;
using install_test::observed_options;
using install_test::release;
using install_test::url_of;
using tamctl_test::FixtureFile;

// The sizes are 10, 50,000 and 1 bytes, 50,011 in all. lib/a.jar spans thirteen 4096-byte chunks
// of the memory source, so it arrives through thirteen sink calls.
const std::vector<FixtureFile> kFiles = {
    {"client.jar", "the client"}, {"lib/a.jar", std::string(50'000, 'a')}, {"lib/b.jar", "b"}};

// Folds a result into one string. An error gives its display. A success gives the digest's first
// eight characters, the generation, the file count and whether the install was already up to date.
std::string shown(const InstallResult<InstallOutcome>& result) {
  if (!result) return result.error().display();
  return fmt::format("{} {} {} {}", result->installed.substr(0, 8), result->generation, result->verified_files,
                     result->up_to_date ? "up to date" : "installed");
}

class InstallOperation : public ::testing::Test {
 protected:
  // root_ is declared before store_ and so is constructed first. Reordering the members would
  // build store_ from a root_ not yet constructed.
  InstallOperation()
      : store_(install_store_open(root_ / "installs", platform::posix_file_system(), platform::system_clock())) {}

  InstallResult<InstallOutcome> install(const trust::VerifiedManifest& verified, const InstallOptions& options) {
    return install_update_operation(store_, verified, source_, options);
  }
  // The hooks hold a reference to this local Observed, which lives until the call returns. What
  // they record is then thrown away.
  InstallResult<InstallOutcome> install(const trust::VerifiedManifest& verified, const std::string& operation_id) {
    Observed seen;
    return install(verified, observed_options(operation_id, seen));
  }
  [[nodiscard]] std::string channel() const { return root_ / "installs/tamsel/live"; }
  [[nodiscard]] ActivationRecord record() const { return *read_activation_record(store_, "tamsel", "live"); }
  // Every name under the channel's staging directory.
  [[nodiscard]] std::vector<std::string> staging_left() const {
    std::vector<std::string> names;
    // An absent staging directory counts as nothing left.
    if (!fs::exists(channel() + "/staging")) return names;
    for (const auto& entry : fs::recursive_directory_iterator(channel() + "/staging"))
      names.push_back(entry.path().string());
    return names;
  }
  [[nodiscard]] std::string placed(const std::string& digest, int generation, const std::string& name) const {
    // Reads versions/<digest>/<generation>/<name> beneath the channel.
    return tamctl_test::read_text(fmt::format("{}/versions/{}/{}/{}", channel(), digest, generation, name));
  }

  tamctl_test::TempDir root_;
  InstallStore store_;
  MemorySource source_;
};

TEST_F(InstallOperation, AFreshInstallIsGenerationOneWithItsProgressAndARerunDownloadsNothing) {
  const auto verified = release(7, kFiles);
  source_.serve_files(kFiles);
  Observed seen;
  auto first = install(verified, observed_options("op-1", seen));
  ASSERT_TRUE(first) << first.error().display();
  // Generation 1, three verified files, not up to date.
  EXPECT_EQ(*first, (InstallOutcome{verified.digest, 1, 3, false}));
  for (const auto& file : kFiles) EXPECT_EQ(placed(verified.digest, 1, file.name), file.bytes) << file.name;
  EXPECT_EQ(record().active, (GenerationRef{verified.digest, 1}));
  EXPECT_EQ(record().generation, 1u);
  EXPECT_TRUE(staging_left().empty());
  EXPECT_TRUE(verify_active_generation(store_, "tamsel", "live", GenerationRef{verified.digest, 1}));

  // 10 + 50,000 + 1, the byte sizes in kFiles.
  const std::uint64_t total = 10 + 50'000 + 1;
  EXPECT_EQ(seen.commits, std::vector<InstallOutcome>{*first});
  // One whole-install total is announced: mode 0 with all 50,011 bytes.
  EXPECT_EQ(seen.overall, (std::vector<std::pair<int, std::uint64_t>>{{0, total}}));
  ASSERT_FALSE(seen.progress.empty());
  EXPECT_EQ(seen.progress.back(), std::make_pair(total, total));
  // Every progress report carries the same total, and the last one reaches it.
  for (const auto& [done, whole] : seen.progress) EXPECT_EQ(whole, total);

  Observed again_seen;
  auto again = install(verified, observed_options("op-2", again_seen));
  ASSERT_TRUE(again) << again.error().display();
  // The rerun finds generation 1 intact. It answers up to date with no new generation, and
  // on_commit still reports it.
  EXPECT_EQ(*again, (InstallOutcome{verified.digest, 1, 3, true}));
  EXPECT_EQ(again_seen.commits, std::vector<InstallOutcome>{*again});
  // Still three requests in all, so the rerun downloaded nothing, and it made no staging folder
  // for op-2.
  EXPECT_EQ(source_.total_requests(), kFiles.size());
  EXPECT_FALSE(fs::exists(channel() + "/staging/op-2"));
}

TEST_F(InstallOperation, ADamagedActiveGenerationIsInstalledAgainAndLosesItsKnownGoodStanding) {
  const auto verified = release(7, kFiles);
  source_.serve_files(kFiles);
  ASSERT_TRUE(install(verified, "op-1"));
  ActivationRecord marked = record();
  marked.known_good = GenerationRef{verified.digest, 1};
  // Generation 1 is marked known good through an activation commit, so the reinstall can be seen
  // to drop that mark.
  ASSERT_TRUE(commit_activation(store_, "tamsel", "live", marked, "test"));
  // The placed b.jar is changed from "b" to "B".
  std::ofstream(fmt::format("{}/versions/{}/1/lib/b.jar", channel(), verified.digest)) << "B";

  auto again = install(verified, "op-2");
  ASSERT_TRUE(again) << again.error().display();
  // The damage leads to a new generation 2 rather than an up-to-date answer.
  EXPECT_EQ(*again, (InstallOutcome{verified.digest, 2, 3, false}));
  EXPECT_EQ(record().active, (GenerationRef{verified.digest, 2}));
  // Neither known_good nor previous_good keeps the damaged generation.
  EXPECT_EQ(record().known_good, std::nullopt);
  EXPECT_EQ(record().previous_good, std::nullopt);
  EXPECT_EQ(placed(verified.digest, 2, "lib/b.jar"), "b");
  // The intact files came from the damaged generation, not the network.
  EXPECT_EQ(source_.requests(url_of("lib/b.jar")), 2u);
  EXPECT_EQ(source_.requests(url_of("lib/a.jar")), 1u);
}

// A blob of the file-by-file format whose delta writes `output` whole.
std::string patch_blob(const std::string& output) {
  using namespace patch_test;
  const auto n = static_cast<std::int64_t>(output.size());
  return gz(container(uncompression({}), recompression({}), delta(n, triple(0, n, 0) + output)));
}

TEST_F(InstallOperation, APatchRebuildsItsFileAndABadBlobFallsBackToTheWholeFile) {
  const std::vector<FixtureFile> old_files = {{"client.jar", "old client"}, {"lib/b.jar", "b"}};
  const std::vector<FixtureFile> new_files = {{"client.jar", "new client, patched"}, {"lib/b.jar", "b"}};
  // The delta writes the new client's bytes, so the blob alone can rebuild client.jar.
  const std::string blob = patch_blob(new_files[0].bytes);
  tamctl_test::ManifestShape shape;
  // The diff names the old client.jar by its hash and gives the blob's URL, digest and size. It
  // therefore applies only over that old file.
  shape.diffs["client.jar"] = fmt::format(
      R"([{{"name":"p","format":"file-by-file-v1","from":"client.jar","from_hash":"{}","url":"{}","sha256":"{}","size":{}}}])",
      crypto::sha256_hex(old_files[0].bytes), url_of("client.patch"), crypto::sha256_hex(blob), blob.size());
  // When the patch applies, only the blob's size is announced, under modes 0 and 1, and client.jar
  // is not fetched again. One extra byte breaks the blob's digest. The whole file is then fetched
  // once more, and a third report in mode 2 gives its 19 bytes, the length of "new client,
  // patched".
  const struct {
    const char* label;
    std::string served_blob;
    std::size_t whole_file_requests;
    std::vector<std::pair<int, std::uint64_t>> overall;
  } cases[] = {
      {"the patch applies", blob, 0, {{0, blob.size()}, {1, blob.size()}}},
      {"the blob fails its digest", blob + "x", 1, {{0, blob.size()}, {1, blob.size()}, {2, 19}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tamctl_test::TempDir root;
    const InstallStore store =
        install_store_open(root / "installs", platform::posix_file_system(), platform::system_clock());
    MemorySource source;
    source.serve_files(old_files);
    Observed first_seen;
    // Each row starts from its own root with generation 1 of the old files installed.
    ASSERT_TRUE(install_update_operation(store, release(1, old_files), source, observed_options("op-1", first_seen)));
    source.serve_files(new_files);
    source.serve(url_of("client.patch"), c.served_blob);
    const auto verified = release(2, new_files, shape);
    Observed seen;
    auto patched = install_update_operation(store, verified, source, observed_options("op-2", seen));
    ASSERT_TRUE(patched) << patched.error().display();
    // Generation 2 with two verified files, whether client.jar came from the patch or from the
    // whole download.
    EXPECT_EQ(*patched, (InstallOutcome{verified.digest, 2, 2, false}));
    EXPECT_EQ(tamctl_test::read_text(
                  fmt::format("{}/installs/tamsel/live/versions/{}/2/client.jar", root.path(), verified.digest)),
              new_files[0].bytes);
    EXPECT_EQ(source.requests(url_of("client.jar")), 1 + c.whole_file_requests);
    EXPECT_EQ(source.requests(url_of("lib/b.jar")), 1u);  // reused
    EXPECT_EQ(seen.overall, c.overall);
    EXPECT_FALSE(fs::exists(root / "installs/tamsel/live/staging/op-2"));
  }
}

TEST_F(InstallOperation, ACancelDuringAPatchIsNoFallBackAndLeavesNoHelperFile) {
  const std::vector<FixtureFile> old_files = {{"client.jar", "old client"}};
  const std::vector<FixtureFile> new_files = {{"client.jar", "new client, patched"}};
  const std::string blob = patch_blob(new_files[0].bytes);
  tamctl_test::ManifestShape shape;
  shape.diffs["client.jar"] = fmt::format(
      R"([{{"name":"p","format":"file-by-file-v1","from":"client.jar","from_hash":"{}","url":"{}","sha256":"{}","size":{}}}])",
      crypto::sha256_hex(old_files[0].bytes), url_of("client.patch"), crypto::sha256_hex(blob), blob.size());
  source_.serve_files(old_files);
  ASSERT_TRUE(install(release(1, old_files), "op-1"));
  const ActivationRecord held = record();
  source_.serve_files(new_files);
  source_.serve(url_of("client.patch"), blob);
  Observed seen;
  InstallOptions options = observed_options("op-2", seen);
  // The hook holds its own copy of the cancel handle and raises it as soon as the patch URL is
  // asked for.
  source_.hook = [flag = options.hooks.cancel](const std::string& url) -> std::expected<void, CoreError> {
    if (url.ends_with(".patch")) flag->store(true);
    return {};
  };
  // A cancel during the patch ends the operation; it does not count as a failed patch.
  EXPECT_EQ(shown(install(release(2, new_files, shape), options)), "operation cancelled: op-2");
  // client.jar was fetched only by the first install.
  EXPECT_EQ(source_.requests(url_of("client.jar")), 1u);  // no fall-back download
  EXPECT_TRUE(staging_left().empty()) << staging_left().front();
  // The record is as it was before the update.
  EXPECT_EQ(record(), held);
}

TEST_F(InstallOperation, FailuresRemoveTheStagingAndLeaveTheActiveGenerationAlone) {
  const std::vector<FixtureFile> five = {
      {"1.jar", "1"}, {"2.jar", "2"}, {"3.jar", "3"}, {"4.jar", "4"}, {"5.jar", "5"}};
  const auto before = release(1, {{"old.jar", "old"}});
  source_.serve_files({{"old.jar", "old"}});
  ASSERT_TRUE(install(before, "op-0"));
  const auto verified = release(2, five);
  source_.serve_files(five);
  // 4.jar is served as four bytes against a declared size of one, so its download overruns the
  // size and is refused.
  source_.serve(url_of("4.jar"), "four");
  const std::string mismatch = fmt::format(
      "verification mismatch for '4.jar' in 'op-1': expected size=1/sha256={}, found size>1 (stream exceeded "
      "declared size)",
      crypto::sha256_hex("4"));

  struct Case {
    const char* label;
    std::function<void(InstallOptions&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"one of five downloads fails", [](InstallOptions&) {}, mismatch},
      {"free space one byte short",
       [](InstallOptions& o) {
         // Five one-byte files need 5 bytes, and 4 is one short.
         o.free_space = [](const cap_dir::CapDir&) { return platform::IoResult<std::uint64_t>(4); };
       },
       "io error: insufficient disk space for install: need 5 bytes, 4 available"},
      {"a quarantined digest",
       [&](InstallOptions&) {
         // The digest is quarantined until 2,000, later than the default now of 1,000 in
         // observed_options, so the reinstall is refused.
         ActivationRecord r = record();
         r.quarantine[verified.digest] = DigestCrashes{{}, 2'000};
         ASSERT_TRUE(commit_activation(store_, "tamsel", "live", r, "test"));
       },
       fmt::format("conflict: manifest digest quarantined (crash-loop); refusing reinstall of {}", verified.digest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Observed seen;
    InstallOptions options = observed_options("op-1", seen);
    c.arrange(options);
    // held is taken after arrange, so the quarantine just committed is part of what must stay.
    const ActivationRecord held = record();
    EXPECT_EQ(shown(install(verified, options)), c.error);
    EXPECT_EQ(record(), held);
    EXPECT_TRUE(seen.commits.empty());
    EXPECT_TRUE(staging_left().empty()) << staging_left().front();
    // The digest's versions folder may exist, but it must hold nothing.
    EXPECT_FALSE(fs::exists(fmt::format("{}/versions/{}", channel(), verified.digest)) &&
                 !fs::is_empty(fmt::format("{}/versions/{}", channel(), verified.digest)));
  }

  // Free space exactly equal to the need passes.
  ActivationRecord r = record();
  // The last row's quarantine is lifted and 4.jar now matches its manifest, so only the space rule
  // is left to meet.
  r.quarantine.clear();
  ASSERT_TRUE(commit_activation(store_, "tamsel", "live", r, "test"));
  source_.serve(url_of("4.jar"), "4");
  Observed seen;
  InstallOptions exact = observed_options("op-1", seen);
  // Free space of exactly the 5 bytes needed passes: the check is not a strict greater-than.
  exact.free_space = [](const cap_dir::CapDir&) { return platform::IoResult<std::uint64_t>(5); };
  // Generation 2 with all five files verified.
  EXPECT_EQ(shown(install(verified, exact)), verified.digest.substr(0, 8) + " 2 5 installed");
}

std::uint64_t inode_of(const std::string& path) {
  struct stat seen {};
  // A failed stat yields 0.
  return ::stat(path.c_str(), &seen) == 0 ? static_cast<std::uint64_t>(seen.st_ino) : 0;
}

// Files of the release its caller holds ready, flushed and hashed (as a
// migration holds the copies it made of a legacy home's files), handed
// over as ReadyArtifacts::hand_over is: each moved into the staging with
// the identity it had when it was written, except those named `elsewhere`
// (another volume), given back.
class ReadyFiles final : public ReadyArtifacts {
 public:
  ReadyFiles(const cap_dir::CapDir& dir, std::set<std::string> held, std::set<std::string> elsewhere,
             const MemorySource& source)
      : dir_(&dir), held_(std::move(held)), elsewhere_(std::move(elsewhere)), source_(&source) {}

  // A file counts as held when its name is in the held set; its path, contents and digest are not
  // checked here.
  bool holds(const catalog::Artifact& artifact) const override { return held_.contains(artifact.name); }

  std::expected<std::vector<const catalog::Artifact*>, CoreError> hand_over(
      std::span<const catalog::Artifact* const> artifacts, const cap_dir::CapDir& staging,
      const stored_files::InstallFs& fs, StagedIdentities& staged) const override {
    // Notes how many requests the source had served at hand-over, so the test can tell whether
    // every download had ended by then.
    served_before = source_->total_requests();
    std::vector<const catalog::Artifact*> given_back;
    for (const catalog::Artifact* artifact : artifacts) {
      // A file on another volume cannot be moved, so it is given back for the operation to stream.
      if (elsewhere_.contains(artifact->name)) {
        given_back.push_back(artifact);
        continue;
      }
      struct stat seen {};
      // A held file missing from the ready directory fails the hand-over.
      if (::stat(dir_->child_path(artifact->name).c_str(), &seen) != 0) {
        return std::unexpected(CoreError(CoreError::Io{"no ready " + artifact->name}));
      }
      // Device, inode, size and modification time are taken as the file was written, before the
      // move.
      const FileIdentity identity{static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino),
                                  static_cast<std::uint64_t>(seen.st_size), seen.st_mtim.tv_sec,
                                  static_cast<std::uint32_t>(seen.st_mtim.tv_nsec)};
      // The file is moved, not copied, into the staging under its artifact name.
      if (auto moved = stored_files::move_flushed_within(fs, *dir_, artifact->name, staging, artifact->name); !moved) {
        return std::unexpected(CoreError(CoreError::Io{moved.error().message()}));
      }
      // The identity is recorded with the manifest's sha256, the form in which staged files are
      // noted for the commit.
      staged.record(artifact->name, identity, artifact->sha256);
    }
    return given_back;
  }

  // How many requests the source had served when the hand-over came.
  mutable std::optional<std::size_t> served_before;

 private:
  const cap_dir::CapDir* dir_;
  std::set<std::string> held_;
  std::set<std::string> elsewhere_;
  const MemorySource* source_;
};

// Files held ready are taken after every download, by a move: the placed
// file is the ready one, the source is never asked for it, the commit's
// proofs do not read it, and the room it takes is not asked for again. One
// on another volume is streamed as any other; a failed download leaves
// every ready file where it was.
TEST(InstallReadyFiles, AreMovedInAfterTheDownloadsAndNeverCopiedOrReadAgain) {
  // In row one only lib/b.jar is downloaded, and one byte of free space, its size, is enough
  // because the moved files are not counted again. In row two lib/a.jar is given back and
  // streamed, which makes two requests. In row three lib/b.jar is served as "B", the same size
  // with the wrong digest, so its download fails and nothing is taken.
  const struct {
    const char* what;
    std::set<std::string> elsewhere;
    bool download_fails;
    std::optional<std::uint64_t> free_space;
    std::set<std::string> moved;
    std::size_t requests;
  } cases[] = {
      {"lib/b.jar downloaded, room for it alone", {}, false, 1, {"client.jar", "lib/a.jar"}, 1},
      {"lib/a.jar on another volume", {"lib/a.jar"}, false, std::nullopt, {"client.jar"}, 2},
      {"the download fails", {}, true, std::nullopt, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir root;
    platform::FaultFileSystem faulty(platform::posix_file_system());
    const InstallStore store = install_store_open(root / "installs", faulty, platform::system_clock());
    std::map<std::string, std::uint64_t> inodes;
    for (const auto& file : kFiles) {
      const fs::path at = root / ("ready/" + file.name);
      fs::create_directories(at.parent_path());
      std::ofstream(at, std::ios::binary) << file.bytes;
      inodes[file.name] = inode_of(at);
    }
    auto ready_dir = bind_directory(faulty, root / "ready");
    ASSERT_TRUE(ready_dir);
    MemorySource source;
    source.serve_files(kFiles);
    if (c.download_fails) source.serve(url_of("lib/b.jar"), "B");
    const ReadyFiles ready(*ready_dir, {"client.jar", "lib/a.jar"}, c.elsewhere, source);
    const auto verified = release(7, kFiles);
    Observed seen;
    InstallOptions options = observed_options("op-1", seen);
    options.ready = &ready;
    if (c.free_space) {
      options.free_space = [room = *c.free_space](const cap_dir::CapDir&) {
        return platform::IoResult<std::uint64_t>(room);
      };
    }
    // Clears what the store's opening did, so operations() below lists only the install's own
    // steps.
    faulty.reset();
    auto installed = install_update_operation(store, verified, source, options);
    EXPECT_EQ(installed.has_value(), !c.download_fails) << (installed ? "" : installed.error().display());
    EXPECT_EQ(source.total_requests(), c.requests);
    // client.jar is held in every row and is never fetched.
    EXPECT_EQ(source.requests(url_of("client.jar")), 0u);
    if (c.download_fails) {
      // served_before stays empty when hand_over was never called.
      EXPECT_FALSE(ready.served_before) << "taken although a download failed";
      for (const auto& file : kFiles) EXPECT_TRUE(fs::exists(root / ("ready/" + file.name))) << file.name;
      continue;
    }
    // Even in row two only one request had been served at hand-over, so the given-back lib/a.jar
    // was streamed after it.
    EXPECT_EQ(ready.served_before, 1u) << "taken before the downloads ended";
    const std::string generation = fmt::format("{}/installs/tamsel/live/versions/{}/1/", root.path(), verified.digest);
    for (const std::string& name : c.moved) {
      EXPECT_FALSE(fs::exists(root / ("ready/" + name))) << name;
      // The same inode shows a move rather than a copy.
      EXPECT_EQ(inode_of(generation + name), inodes[name]) << name << " was copied, not moved";
    }
    for (const std::string& operation : faulty.operations()) {
      // No read falls under the new generation's folder, so the commit's checks do not read the
      // moved files again.
      EXPECT_FALSE(operation.starts_with("read " + generation)) << operation << ": read again";
    }
  }
}

TEST_F(InstallOperation, ACancelAtEachStepEndsCancelledWithNothingLeftAndTooLateACancelChangesNothing) {
  const std::vector<FixtureFile> files = {{"a.jar", "a"}, {"lib/b.jar", "b"}, {"c.jar", "c"}};
  source_.serve_files({{"old.jar", "old"}});
  ASSERT_TRUE(install(release(1, {{"old.jar", "old"}}), "op-0"));
  const ActivationRecord held = record();
  const auto verified = release(2, files);
  source_.serve_files(files);

  struct Case {
    const char* label;
    std::function<void(InstallOptions&)> arrange;
    std::string outcome;
  };
  // The first three rows cancel before, during and at the end of the downloads. The last row
  // raises the flag only from on_commit, after the commit, so the install stands as generation 2.
  const Case cases[] = {
      {"before it starts", [](InstallOptions& o) { o.hooks.cancel->store(true); }, "operation cancelled: op-1"},
      {"on the first download",
       [&](InstallOptions& o) {
         // Raises the flag on the first request, before any body is sent.
         source_.hook = [flag = o.hooks.cancel](const std::string&) -> std::expected<void, CoreError> {
           flag->store(true);
           return {};
         };
       },
       "operation cancelled: op-1"},
      {"as the last byte arrives",
       [](InstallOptions& o) {
         // Replaces the progress observer, so this row checks only the outcome.
         o.hooks.on_progress = [flag = o.hooks.cancel](std::uint64_t done, std::uint64_t total) {
           if (done == total) flag->store(true);
         };
       },
       "operation cancelled: op-1"},
      {"after the commit's last check",
       [](InstallOptions& o) {
         o.hooks.on_commit = [flag = o.hooks.cancel](const InstallOutcome&) { flag->store(true); };
       },
       verified.digest.substr(0, 8) + " 2 3 installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Observed seen;
    InstallOptions options = observed_options("op-1", seen);
    // An earlier row's hook would otherwise stay on the shared source.
    source_.hook = nullptr;
    c.arrange(options);
    EXPECT_EQ(shown(install(verified, options)), c.outcome);
    EXPECT_TRUE(staging_left().empty()) << staging_left().front();
    if (c.outcome.starts_with("operation cancelled")) {
      // Only a cancelled run must leave the record as it was.
      EXPECT_EQ(record(), held);
    }
  }
  // The last row's late cancel did not undo its commit.
  EXPECT_EQ(record().active, (GenerationRef{verified.digest, 2}));
}

TEST_F(InstallOperation, AnInstallOvertakenWhileItStagedIsSuperseded) {
  const auto verified = release(7, kFiles);
  source_.serve_files(kFiles);
  bool overtaken = false;
  // The flag is set before the nested install runs. That install's own requests pass through this
  // same hook, so the nesting stops at one level.
  source_.hook = [&](const std::string&) -> std::expected<void, CoreError> {
    if (!overtaken) {
      overtaken = true;
      // Another operation of the same channel commits first.
      EXPECT_TRUE(install(release(8, {{"z.jar", "z"}}), "op-other").has_value());
    }
    return {};
  };
  // z.jar must be served before the outer run begins, since the nested install fetches it from
  // inside the hook.
  source_.serve(url_of("z.jar"), "z");
  Observed seen;
  InstallOptions options = observed_options("op-1", seen);
  // The outer install began from generation 0 and finds generation 1 committed, so it is refused
  // as superseded.
  EXPECT_EQ(shown(install(verified, options)), "conflict: install superseded by generation 1 (base was 0)");
  EXPECT_TRUE(staging_left().empty());
  // Only the nested install's generation stands.
  EXPECT_EQ(record().generation, 1u);
}

TEST_F(InstallOperation, RefusalsComeInTheirOrderBeforeAnythingIsWritten) {
  auto verified = release(7, kFiles);
  // The rows follow the checks in order. The dot row also raises cancel and still reports the bad
  // id, so the id is checked before the cancel. The source serves nothing until after the loop,
  // and no row may create the channel directory.
  const struct {
    const char* label;
    std::string operation_id;
    std::function<void(trust::VerifiedManifest&, InstallOptions&)> change;
    std::string error;
  } cases[] = {
      {"a dot as operation id, cancelled too", ".",
       [](trust::VerifiedManifest&, InstallOptions& o) { o.hooks.cancel->store(true); },
       "invalid argument for 'install_update': operation_id is not a safe staging name"},
      {"bytes that are not the verified ones", "op",
       [](trust::VerifiedManifest& v, InstallOptions&) { v.bytes += " "; },
       "io error: install manifest bytes do not match the install receipt digest"},
      {"a receipt of another sequence", "op",
       [](trust::VerifiedManifest& v, InstallOptions&) { v.receipt.release_sequence = 8; },
       "io error: install input receipt does not match the verified manifest"},
      {"another sequence asked for", "op",
       [](trust::VerifiedManifest&, InstallOptions& o) { o.version = std::uint64_t{8}; },
       "invalid argument for 'install_update': manifest does not satisfy the requested version"},
      {"the digest in upper case", "op",
       [](trust::VerifiedManifest& v, InstallOptions& o) {
         std::string upper = v.digest;
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         // Digests are compared case-sensitively, so the same digest in upper case does not
         // satisfy the request.
         o.version = upper;
       },
       "invalid argument for 'install_update': manifest does not satisfy the requested version"},
      {"no bundle for this platform", "op",
       [](trust::VerifiedManifest& v, InstallOptions&) { v.manifest.platforms[0].os = catalog::OsName::windows; },
       "invalid argument for 'install_update': manifest has no bundle for the current platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy per row keeps the changes from adding up.
    trust::VerifiedManifest changed = verified;
    Observed seen;
    InstallOptions options = observed_options(c.operation_id, seen);
    c.change(changed, options);
    EXPECT_EQ(shown(install(changed, options)), c.error);
    EXPECT_FALSE(fs::exists(channel()));
  }
  Observed seen;
  InstallOptions exact = observed_options("op", seen);
  // The exact lowercase digest, given as the requested version, passes.
  exact.version = verified.digest;
  source_.serve_files(kFiles);
  EXPECT_EQ(shown(install(verified, exact)), verified.digest.substr(0, 8) + " 1 3 installed");
}

}  // namespace
}  // namespace launcher_core::install

namespace launcher_core::install {
namespace {

// The bytes of the regular files beneath `dir`.
std::uint64_t bytes_under(const std::string& dir) {
  std::uint64_t used = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Only regular files count, so directories add nothing.
    if (entry.is_regular_file()) used += entry.file_size();
  }
  return used;
}

// The generation folders of tamsel/live, "<digest>/<n>" each, sorted.
std::vector<std::string> generations_in(const std::string& installs) {
  std::vector<std::string> found;
  const std::string versions = installs + "/tamsel/live/versions";
  // A channel without a versions folder yields an empty list.
  if (!fs::exists(versions)) return found;
  for (const auto& digest : fs::directory_iterator(versions)) {
    for (const auto& number : fs::directory_iterator(digest.path())) {
      found.push_back(digest.path().filename().string() + "/" + number.path().filename().string());
    }
  }
  // Sorted so that comparisons do not depend on directory order.
  std::sort(found.begin(), found.end());
  return found;
}

// Installs `verified` as generation 1 of `<dir>/installs`: the root each
// fault of a walk starts from a copy of.
void install_template(const tamctl_test::TempDir& dir, const trust::VerifiedManifest& verified,
                      const MemorySource& source) {
  Observed seen;
  const auto store = install_store_open(dir / "installs", platform::posix_file_system(), platform::system_clock());
  auto installed = install_update_operation(store, verified, source, observed_options("op-1", seen));
  // An ASSERT here returns only from this helper, and the caller carries on.
  ASSERT_TRUE(installed) << installed.error().display();
}

// A disk that fills while an update writes (no space at each write in
// turn) and is freed again: what the failed attempt placed is given back
// at once, so the retry's disk check finds the space and the retry goes
// through, leaving the old and the new generation and nothing else.
TEST(InstallOperationFullDisk, AfterNoSpaceAtAnyWriteTheRetryFindsTheSpaceAndSucceeds) {
  const std::vector<FixtureFile> old_files = {{"old.jar", std::string(2'000, 'o')}};
  const std::vector<FixtureFile> new_files = {{"a.jar", std::string(20'000, 'n')},
                                              {"lib/b.jar", std::string(20'000, 'b')}};
  const auto old_release = release(1, old_files);
  const auto new_release = release(2, new_files);
  MemorySource source;
  source.serve_files(old_files);
  source.serve_files(new_files);
  tamctl_test::TempDir installed;
  install_template(installed, old_release, source);
  // The volume holds the old install and half as much again as the update
  // needs: a failed attempt's 40,000 bytes left in place leave too little.
  const std::uint64_t need = 40'000;
  // With U bytes already installed, capacity is U + 60,000. A clean update leaves 20,000 free, but
  // a failed attempt's 40,000 bytes left in place would leave only 20,000 against a need of
  // 40,000.
  const std::uint64_t capacity = bytes_under(installed / "installs") + need + need / 2;
  // The two generation folders expected after a successful retry, sorted as generations_in returns
  // them.
  const std::vector<std::string> both = [&] {
    std::vector<std::string> names = {old_release.digest + "/1", new_release.digest + "/2"};
    std::sort(names.begin(), names.end());
    return names;
  }();

  // Runs one attempt with an optional ENOSPC at the given operation, then a fault-free retry, and
  // returns the first attempt's operation log.
  auto attempt = [&](const std::string& installs, platform::FileSystem& files, std::optional<std::size_t> full_at) {
    platform::FaultFileSystem faulty(files);
    const auto store = install_store_open(installs, faulty, platform::system_clock());
    Observed seen;
    InstallOptions first = observed_options("op-2", seen);
    // Free space is measured from the bytes on disk at each call, so whatever an attempt leaves
    // behind reduces it.
    first.free_space = [installs, capacity](const cap_dir::CapDir&) -> platform::IoResult<std::uint64_t> {
      const std::uint64_t used = bytes_under(installs);
      return used >= capacity ? 0 : capacity - used;
    };
    faulty.reset();
    if (full_at) faulty.arm({*full_at, platform::FaultFileSystem::FaultKind::fail, ENOSPC});
    auto outcome = install_update_operation(store, new_release, source, first);
    const auto operations = faulty.operations();
    // The fault is cleared before the retry, so only the first attempt meets it.
    faulty.reset();
    if (!outcome) {
      EXPECT_EQ(generations_in(installs), std::vector<std::string>{old_release.digest + "/1"})
          << "a failed attempt's generation stays: " << outcome.error().display();
    }
    InstallOptions retry = observed_options("op-3", seen);
    retry.free_space = first.free_space;
    auto retried = install_update_operation(store, new_release, source, retry);
    EXPECT_TRUE(retried) << retried.error().display();
    EXPECT_TRUE(fs::is_empty(installs + "/tamsel/live/staging"));
    EXPECT_EQ(generations_in(installs), both);
    return operations;
  };

  std::vector<std::size_t> writes;
  {
    tamctl_test::TempDir root;
    fs::copy(installed / "installs", root / "installs", fs::copy_options::recursive);
    // A run without faults lists the operations. The 1-based index of each write becomes a point
    // at which to fail.
    const auto operations = attempt(root / "installs", platform::posix_file_system(), std::nullopt);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      if (operations[i].starts_with("write ")) writes.push_back(i + 1);
    }
  }
  // More than ten writes means the walk reaches many steps of the update.
  ASSERT_GT(writes.size(), 10u);
  for (const std::size_t at : writes) {
    SCOPED_TRACE("no space at operation " + std::to_string(at));
    tamctl_test::TempDir root;
    fs::copy(installed / "installs", root / "installs", fs::copy_options::recursive);
    (void)attempt(root / "installs", platform::posix_file_system(), at);
  }
}

// The machine stops at every file operation of an update in turn, and the
// data that was not synced is lost: afterwards the channel holds the old
// generation or the new one, proven, never a mix; a reported success
// always survives.
TEST(InstallOperationCrash, AfterAStopAtAnyStepTheChannelHoldsTheOldOrTheNewGenerationProven) {
  const std::vector<FixtureFile> old_files = {{"a.jar", "old a"}, {"lib/b.jar", "b"}};
  const std::vector<FixtureFile> new_files = {{"a.jar", "new a"}, {"lib/b.jar", "b"}, {"lib/c.jar", "c"}};
  const auto old_release = release(1, old_files);
  const auto new_release = release(2, new_files);
  const GenerationRef old_ref{old_release.digest, 1}, new_ref{new_release.digest, 2};
  MemorySource old_source, source;
  old_source.serve_files(old_files);
  source.serve_files(new_files);
  // The old generation is installed once and copied for every stop. Each
  // stop syncs files by the dozen, and what the walk proves is the faulty
  // file system's durability, not the device's: the roots lie in memory, so
  // that a disk busy with other work does not set the pace.
  const tamctl_test::TempDir installed = tamctl_test::TempDir::in_memory();
  install_template(installed, old_release, old_source);
  bool finished = false;
  std::set<std::set<std::string>> trees;
  // Stops are tried at operation 1, 2 and onward until one lands past the last operation, with
  // 5,000 as a bound.
  for (std::size_t at = 1; !finished && at < 5'000; ++at) {
    SCOPED_TRACE("stop at operation " + std::to_string(at));
    const tamctl_test::TempDir root = tamctl_test::TempDir::in_memory();
    const std::string installs = root / "installs";
    fs::copy(installed / "installs", installs, fs::copy_options::recursive);
    platform::FaultFileSystem faulty(platform::posix_file_system());
    bool done = false;
    {
      const auto store = install_store_open(installs, faulty, platform::system_clock());
      faulty.reset();
      // The armed fault stops the file system at operation `at` with EIO.
      faulty.arm({at, platform::FaultFileSystem::FaultKind::crash, EIO});
      Observed seen;
      done = install_update_operation(store, new_release, source, observed_options("op-2", seen)).has_value();
      finished = faulty.operation_count() < at;  // the stop never came: every step was walked
    }
    faulty.reset();
    // Drops whatever was not synced, as a power loss would.
    ASSERT_TRUE(faulty.simulate_power_loss());

    // The root is reopened on the plain POSIX file system, without the faults.
    const auto after = install_store_open(installs, platform::posix_file_system(), platform::system_clock());
    auto record = install_read_activation_locked(after, "tamsel", "live");
    ASSERT_TRUE(record) << record.error().display();
    // Only the old or the new generation may be active, never another.
    ASSERT_TRUE(record->active == old_ref || record->active == new_ref) << activation_record_write_json(*record);
    if (done) {
      EXPECT_EQ(record->active, new_ref) << "a reported install must survive";
    }
    auto proven = verify_active_generation(after, "tamsel", "live", *record->active);
    EXPECT_TRUE(proven) << proven.error().display();

    // The next owner's start reclaims what is left, and the install
    // then goes through. Many stops leave the same tree once reclaimed;
    // each tree is retried once.
    const ReclaimReport reclaimed = reclaim_install_root(after);
    EXPECT_TRUE(reclaimed.failures.empty()) << reclaimed.failures.front();
    // A tree is keyed by the activation record's text plus every relative path beneath the install
    // root.
    std::set<std::string> tree = {tamctl_test::read_text(installs + "/tamsel/live/activation.json")};
    for (const auto& entry : fs::recursive_directory_iterator(installs)) {
      tree.insert(fs::relative(entry.path(), installs).string());
    }
    // A tree that was already retried is skipped.
    if (!trees.insert(std::move(tree)).second) continue;
    Observed seen;
    auto retried = install_update_operation(after, new_release, source, observed_options("op-3", seen));
    ASSERT_TRUE(retried) << retried.error().display();
    EXPECT_TRUE(fs::is_empty(installs + "/tamsel/live/staging"));
    // The new release is active; the old one stays as long as the
    // journal's old record names it.
    const auto now = install_read_activation_locked(after, "tamsel", "live");
    ASSERT_TRUE(now);
    std::vector<std::string> named = {fmt::format("{}/{}", now->active->digest, now->active->generation)};
    // When the retry was up to date or committed generation 2, the old release's generation 1
    // remains alongside.
    if (retried->up_to_date || now->active->generation == 2) named.push_back(old_ref.digest + "/1");
    // When the retry committed generation 3, the old release's generation 1 is not expected.
    if (!retried->up_to_date && now->active->generation == 3) {
      // Committed again over an earlier commit of the same release: the
      // journal names generation 2, the one it replaced.
      named.push_back(new_ref.digest + "/2");
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(generations_in(installs), named);
  }
  // The walk must reach a stop past the last operation within 5,000 tries.
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace launcher_core::install
