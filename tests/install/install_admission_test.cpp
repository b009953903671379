/*
 * Tests the checks run before an install and around the active generation. Pure checks come first:
 * which operation ids may name a staging folder, file-count and byte limits, whether an input
 * receipt is bound to the verified manifest, and the order of download URLs. A fixture then places
 * generation 1 of tamsel/live with two files and opens a store on it. Its tests cover when that
 * generation counts as intact, copying an installed file into staging, and retrying a read that
 * EINTR interrupted. They also cover which diff becomes a patch plan and how much space an install
 * needs, with and without an activation record.
 */
#include "install/install_admission.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cap_dir/cap_bind.hpp"
#include "crypto/sha256.hpp"
#include "install/activation_store.hpp"
#include "install/install_staging.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::install {
namespace {

namespace fs = std::filesystem;

// Hash and size come from the given bytes, so an artifact built from the same text as a placed
// fixture file matches it.
catalog::Artifact artifact(std::string name, const std::string& bytes) {
  return {.name = std::move(name),
          .url = "",
          .sha256 = crypto::sha256_hex(bytes),
          .size = bytes.size(),
          .symlink_target = std::nullopt,
          .diffs = {}};
}

// Folding success into "passed" lets each check be compared with one string, including its full
// refusal text.
std::string refusal(const InstallResult<void>& result) { return result ? "passed" : result.error().display(); }

// Dots alone are refused only as "." or "..", so "..." passes; separators, the empty name and an
// embedded NUL are refused.
TEST(InstallAdmission, StagingNamesAndLimits) {
  const struct {
    std::string id;
    bool passes;
  } names[] = {{"op-1", true}, {"...", true},   {"with space", true},
               {"", false},    {".", false},    {"..", false},
               {"a/b", false}, {"a\\b", false}, {std::string("a\0b", 3), false}};
  for (const auto& c : names) {
    EXPECT_EQ(check_staging_name(c.id).has_value(), c.passes) << c.id;
  }
  EXPECT_EQ(refusal(check_staging_name("..")),
            "invalid argument for 'install_update': operation_id is not a safe staging name");

  // Default artifacts have size 0, so only the count matters: 10,000 is allowed and one more is
  // refused.
  std::vector<catalog::Artifact> many(10'000);
  EXPECT_EQ(refusal(check_install_limits(many)), "passed");
  many.emplace_back();
  EXPECT_EQ(refusal(check_install_limits(many)),
            "invalid argument for 'install_update': artifact count 10001 exceeds the 10000 file limit");
  // Four files at kMaxArtifactSize (1073741824 bytes) total 4294967296, exactly the output limit,
  // which passes, so both limits are inclusive.
  std::vector<catalog::Artifact> big(4);
  for (auto& a : big) a.size = kMaxArtifactSize;
  EXPECT_EQ(refusal(check_install_limits(big)), "passed");
  big[0].size += 1;
  EXPECT_EQ(refusal(check_install_limits(big)),
            "invalid argument for 'install_update': artifact size 1073741825 exceeds the 1073741824 byte limit");
  big[0].size = kMaxArtifactSize;
  // A fifth one-byte file brings the total to 4294967297, one over, while no single file exceeds
  // its own limit.
  big.push_back({.size = 1});
  EXPECT_EQ(refusal(check_install_limits(big)),
            "invalid argument for 'install_update': install output 4294967297 exceeds the 4294967296 byte limit");
  EXPECT_EQ(refusal(check_install_limits({})), "passed");
}

TEST(InstallAdmission, ReceiptBindingAndDownloadUrls) {
  trust::VerifiedManifest verified;
  verified.manifest.game = "tamsel";
  verified.manifest.channel = "live";
  verified.manifest.release_sequence = 4;
  const trust::InstallReceipt good{1, "tamsel", "live", 4, "", "", 1};
  EXPECT_TRUE(check_input_receipt(verified, good, "install"));
  // Each bad receipt differs from the good one in just one place: the first field, the game, or
  // the release sequence. All three give the same refusal.
  for (auto bad : {trust::InstallReceipt{2, "tamsel", "live", 4, "", "", 1},
                   trust::InstallReceipt{1, "quon", "live", 4, "", "", 1},
                   trust::InstallReceipt{1, "tamsel", "live", 5, "", "", 1}}) {
    EXPECT_EQ(refusal(check_input_receipt(verified, bad, "install")),
              "io error: install input receipt does not match the verified manifest");
  }
  catalog::GameManifest manifest;
  manifest.platforms.resize(2);
  manifest.platforms[0].artifacts.push_back({.name = "a", .url = "u1", .diffs = {{.url = "d1"}, {.url = "d2"}}});
  manifest.platforms[1].artifacts.push_back({.name = "b", .url = "u2"});
  // URLs come per artifact, its own URL then its diffs', platform by platform.
  EXPECT_EQ(manifest_download_urls(manifest), (std::vector<std::string>{"u1", "d1", "d2", "u2"}));
}

class ActiveGeneration : public ::testing::Test {
 protected:
  ActiveGeneration() {
    // The store and paths are initialised as members before this body runs; only the placed
    // reference and the matching artifact list are set here.
    ref_ = tamctl_test::place_fixture_generation(installs_, "tamsel", "live", 1,
                                                 {{"client.jar", "client"}, {"lib/dep.jar", "dep"}}, 1);
    artifacts_ = {artifact("client.jar", "client"), artifact("lib/dep.jar", "dep")};
  }
  std::string gen_dir() const { return tamctl_test::generation_path(installs_, "tamsel", "live", ref_); }
  // Intactness is judged against artifacts_, so both the file set and each file's bytes must
  // match.
  bool intact() const { return installed_generation_intact(store_, "tamsel", "live", artifacts_, ref_); }

  tamctl_test::TempDir root_;
  std::string installs_ = root_ / "installs";
  InstallStore store_ = install_store_open(installs_, platform::posix_file_system(), platform::system_clock());
  GenerationRef ref_;
  std::vector<catalog::Artifact> artifacts_;
};

TEST_F(ActiveGeneration, IntactOnlyWhenItHoldsExactlyTheBundle) {
  EXPECT_TRUE(intact());
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"extra file", [](const std::string& d) { std::ofstream(d + "/extra") << "x"; }},
      {"missing file", [](const std::string& d) { fs::remove(d + "/client.jar"); }},
      {"changed byte", [](const std::string& d) { std::ofstream(d + "/client.jar") << "CLIENT"; }},
      {"link", [](const std::string& d) { fs::create_symlink("client.jar", d + "/lib/link"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = root_ / "saved";
    // The generation is saved before each change and restored after, so every case starts from an
    // intact generation.
    fs::copy(gen_dir(), saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.change(gen_dir());
    EXPECT_FALSE(intact());
    fs::remove_all(gen_dir());
    fs::rename(saved, gen_dir());
  }
}

TEST_F(ActiveGeneration, InstalledCopiesMatchOrLeaveNothing) {
  auto source = cap_dir::cap_bind_path(platform::posix_file_system(), gen_dir());
  fs::create_directories(root_ / "staging");
  auto staging = cap_dir::cap_bind_path(platform::posix_file_system(), root_ / "staging");
  ASSERT_TRUE(source && staging);
  // lib/dep.jar lands under staging with its subdirectory and its bytes.
  EXPECT_EQ(stage_installed_copy(store_, *source, *staging, artifacts_[1]), true);
  EXPECT_EQ(tamctl_test::read_text(root_ / "staging/lib/dep.jar"), "dep");

  // After the installed client.jar grows, its copy no longer matches the artifact, and a refused
  // copy leaves neither the .part file nor the final name in staging.
  std::ofstream(gen_dir() + "/client.jar") << "client, and then some";
  EXPECT_EQ(stage_installed_copy(store_, *source, *staging, artifacts_[0]), false);
  EXPECT_FALSE(fs::exists(root_ / "staging/client.jar.part"));
  EXPECT_FALSE(fs::exists(root_ / "staging/client.jar"));
  EXPECT_EQ(stage_installed_copy(store_, *source, *staging, artifact("missing.jar", "")), false);
}

// A read of an installed copy that a signal interrupts is read again, not
// taken for a copy that no longer matches.
TEST_F(ActiveGeneration, AnInterruptedReadOfAnInstalledCopyIsReadAgain) {
  platform::FaultFileSystem faulty(platform::posix_file_system());
  auto source = cap_dir::cap_bind_path(faulty, gen_dir());
  fs::create_directories(root_ / "staging");
  auto staging = cap_dir::cap_bind_path(platform::posix_file_system(), root_ / "staging");
  ASSERT_TRUE(source && staging);
  // The first run only records the sequence of file operations, to find where the first read
  // happens.
  faulty.reset();
  ASSERT_EQ(stage_installed_copy(store_, *source, *staging, artifacts_[1]), true);
  const auto operations = faulty.operations();
  const auto first_read =
      std::find_if(operations.begin(), operations.end(), [](const std::string& op) { return op.starts_with("read "); });
  ASSERT_NE(first_read, operations.end());
  // The staged copy is removed so the second run writes it again.
  fs::remove(root_ / "staging/lib/dep.jar");

  faulty.reset();
  // The count is one past the read's index, matching the position that arm takes; that read fails
  // with EINTR, and the copy must still succeed with the right bytes.
  faulty.arm({static_cast<std::size_t>(first_read - operations.begin()) + 1, platform::FaultFileSystem::FaultKind::fail,
              EINTR});
  EXPECT_EQ(stage_installed_copy(store_, *source, *staging, artifacts_[1]), true);
  EXPECT_EQ(tamctl_test::read_text(root_ / "staging/lib/dep.jar"), "dep");
}

TEST_F(ActiveGeneration, PatchPlanTakesTheFirstUsableDiffWhoseBaseStillMatches) {
  std::atomic<bool> cancel{false};
  const std::string base_hash = crypto::sha256_hex("client");
  catalog::Artifact patched = artifact("client.jar", "client v2");
  // Only the third diff is expected to be chosen. The first is a bsdiff and the second has size 0,
  // so the expected "second" shows both are passed over, and the fourth is never reached.
  patched.diffs = {
      {.name = "",
       .format = "bsdiff",
       .from = "client.jar",
       .from_hash = base_hash,
       .url = "",
       .sha256 = "",
       .size = 5},
      {.name = "",
       .format = "file-by-file-v1",
       .from = "client.jar",
       .from_hash = base_hash,
       .url = "",
       .sha256 = "",
       .size = 0},
      {.name = "",
       .format = "file-by-file-v1",
       .from = "client.jar",
       .from_hash = base_hash,
       .url = "second",
       .sha256 = "",
       .size = 7},
      {.name = "",
       .format = "file-by-file-v1",
       .from = "client.jar",
       .from_hash = base_hash,
       .url = "third",
       .sha256 = "",
       .size = 7},
  };
  catalog::Artifact stale = artifact("lib/dep.jar", "dep v2");
  // This base hash is not the hash of the installed "dep" bytes, so lib/dep.jar gets no plan
  // entry.
  stale.diffs = {{.name = "",
                  .format = "file-by-file-v1",
                  .from = "lib/dep.jar",
                  .from_hash = std::string(64, '0'),
                  .url = "",
                  .sha256 = "",
                  .size = 3}};
  const std::vector<catalog::Artifact> bundle = {patched, stale};

  // With no active generation there is no base to patch from, so the plan is empty, not an error.
  auto none = plan_patch_bases(store_, "tamsel", "live", bundle, std::nullopt, cancel, "op");
  EXPECT_TRUE(none && none->empty());
  auto plan = plan_patch_bases(store_, "tamsel", "live", bundle, ref_, cancel, "op");
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ(plan->at("client.jar").diff.url, "second");
  // The base size is the 6 bytes of the installed "client".
  EXPECT_EQ(plan->at("client.jar").base_size, 6u);
  // Once the flag is set, planning stops with a cancellation that names the operation.
  cancel = true;
  EXPECT_EQ(plan_patch_bases(store_, "tamsel", "live", bundle, ref_, cancel, "op").error().display(),
            "operation cancelled: op");
}

// What an install would stage now: the whole bundle plus each usable
// patch's blob and base copy, or nothing while the active generation is
// the release, intact.
TEST_F(ActiveGeneration, TheSpaceAnInstallNeedsNowFollowsTheActiveGeneration) {
  const auto need = [&](const std::vector<catalog::Artifact>& artifacts, const std::string& digest) {
    auto answer = install_space_needed_now(store_, "tamsel", "live", digest, artifacts);
    return answer ? std::to_string(*answer) : answer.error().display();
  };
  // 6 bytes of "client" plus 3 of "dep" is 9.
  EXPECT_EQ(need(artifacts_, ref_.digest), "9") << "no activation record: the whole bundle";
  ActivationRecord record;
  record.active = ref_;
  record.generation = 1;
  tamctl_test::write_fixture_activation(installs_, "tamsel", "live", record);
  // With the record naming this intact generation and the same digest asked for, nothing needs
  // staging.
  EXPECT_EQ(need(artifacts_, ref_.digest), "0") << "the release is installed, intact";

  catalog::Artifact patched = artifact("client.jar", "client v2");
  patched.diffs = {{.name = "",
                    .format = "file-by-file-v1",
                    .from = "client.jar",
                    .from_hash = crypto::sha256_hex("client"),
                    .url = "",
                    .sha256 = "",
                    .size = 4}};
  // Another digest needs the new bundle, 9 bytes of "client v2" plus 3 of "dep", then the 4-byte
  // patch and the 6-byte base copy: 22.
  EXPECT_EQ(need({patched, artifacts_[1]}, std::string(64, 'e')), std::to_string(9 + 3 + 4 + 6))
      << "another release: its files, the patch and the copy of its base";

  // The damaged dep.jar makes the active generation no longer intact, so the whole bundle is
  // counted again.
  std::ofstream(gen_dir() + "/lib/dep.jar") << "DEP";
  EXPECT_EQ(need(artifacts_, ref_.digest), "9") << "the release installed, damaged";
  // The first argument is what is needed and the second what is free; needing 10 with 9 free is
  // refused, and equal amounts pass.
  EXPECT_EQ(refusal(check_install_space(10, 9)),
            "io error: insufficient disk space for install: need 10 bytes, 9 available");
  EXPECT_EQ(refusal(check_install_space(9, 9)), "passed");
}

}  // namespace
}  // namespace launcher_core::install
