// Proving a placed generation: completion record, cached manifest and the
// placed tree, each mismatch with its exact texts.
#include "install/generation_checks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "crypto/sha256.hpp"
#include "install/completion_records.hpp"
#include "install/staged_identities.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lc = launcher_core;
using lc::install::GenerationRef;
using lc::protocol::CoreError;

// Two fixture files given as path and contents; "game" is 4 bytes, which is why the expected
// digest texts below read size=4.
const std::vector<tamctl_test::FixtureFile> kPlacedFiles = {{"game.jar", "game"}, {"lib/a.jar", "a"}};

// Members initialise in declaration order, so each one can build on the earlier ones: the temp
// dir, then the installs root, then a channel path under it, then a generation placed with release
// sequence 40 and generation 3, then that generation's directory and completion record path.
struct Placed {
  tamctl_test::TempDir tmp;
  std::string installs = tmp / "installs";
  std::string channel = installs + "/tamsel/live";
  GenerationRef ref = tamctl_test::place_fixture_generation(installs, "tamsel", "live", 40, kPlacedFiles, 3);
  std::string gen = tamctl_test::generation_path(installs, "tamsel", "live", ref);
  // Completion records live beside the versions as completion-<digest>-<generation>.json, so the 3
  // here must match the generation placed above.
  std::string completion = channel + "/completion-" + ref.digest + "-3.json";
};

// The temporary stream truncates, writes and closes at the end of the statement, so the file is
// complete before the next verification reads it.
void rewrite(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// Each case starts from a fresh Placed, proves it verifies first so the failure can only come from
// the damage, then expects one exact error value.
TEST(GenerationChecks, EachWayAPlacedGenerationFailsToProveItself) {
  // The texts a scan reports for game.jar hold both size and hash, so a same-size rewrite such as
  // "GAME" still differs in the hash part.
  const std::string digest_text = "size=4/sha256=" + lc::crypto::sha256_hex("game");
  const struct {
    const char* label;
    std::function<void(const Placed&)> damage;
    CoreError error;
  } cases[] = {
      {"deleted by hand", [](const Placed& p) { fs::remove_all(p.gen); },
       CoreError::Io{"generation bytes do not verify"}},
      {"no completion record", [](const Placed& p) { fs::remove(p.completion); },
       CoreError::Io{"generation is missing its completion record"}},
      {"completion record unparsable", [](const Placed& p) { rewrite(p.completion, "{}"); },
       CoreError::Io{"generation completion record unreadable"}},
      {"completion record of another generation",
       [](const Placed& p) {
         // The second field is changed from 3 to 2 while the digest stays, so the record describes
         // another generation of the same release.
         rewrite(p.completion, lc::install::completion_record_write_json({p.ref.digest, 2, 2, 40, "op"}));
       },
       CoreError::Io{"generation completion identity mismatch"}},
      {"release sequence differs",
       [](const Placed& p) {
         // The generation and file count match but the release sequence is 41 against the
         // manifest's 40, which is reported as a completion/manifest mismatch rather than a
         // completion identity mismatch.
         rewrite(p.completion, lc::install::completion_record_write_json({p.ref.digest, 3, 2, 41, "op"}));
       },
       CoreError::Io{"generation completion/manifest identity mismatch"}},
      {"one verified file fewer recorded",
       [](const Placed& p) {
         // Only the recorded file count drops from 2 to 1, and the resulting error names the
         // record's operation id "op-9"; the cases expecting "op-fixture" take that id from the
         // fixture's own record.
         rewrite(p.completion, lc::install::completion_record_write_json({p.ref.digest, 3, 1, 40, "op-9"}));
       },
       CoreError::VerificationMismatch{"op-9", "<generation>", "2 verified files", "1 verified files recorded"}},
      {"manifest gone from both areas",
       [](const Placed& p) { fs::remove(p.channel + "/manifests/" + p.ref.digest + ".json"); },
       CoreError::Io{"generation manifest missing for the referenced digest"}},
      {"an extra file", [](const Placed& p) { rewrite(p.gen + "/extra", "x"); },
       CoreError::VerificationMismatch{"op-fixture", "<generation>", "2 placed artifact files", "3 files present"}},
      {"a link", [](const Placed& p) { fs::create_symlink("game.jar", p.gen + "/lib/link"); },
       CoreError::VerificationMismatch{"op-fixture", "lib/link", "regular artifact file",
                                       "non-regular entry in placed generation"}},
      {"a changed file", [](const Placed& p) { rewrite(p.gen + "/game.jar", "GAME"); },
       CoreError::VerificationMismatch{"op-fixture", "game.jar", digest_text,
                                       "size=4/sha256=" + lc::crypto::sha256_hex("GAME")}},
      {"a missing file and one extra",
       [](const Placed& p) {
         // Removing one file and adding another keeps the count at two, so the count check passes
         // and the mismatch must come from the missing game.jar.
         fs::remove(p.gen + "/game.jar");
         rewrite(p.gen + "/other", "game");
       },
       CoreError::VerificationMismatch{"op-fixture", "game.jar", digest_text, "missing from placed generation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh placement per case keeps one case's damage from reaching the next.
    Placed placed;
    const auto store =
        lc::install::install_store_open(placed.installs, platform::posix_file_system(), platform::system_clock());
    ASSERT_TRUE(lc::install::verify_active_generation(store, "tamsel", "live", placed.ref));
    c.damage(placed);
    auto proven = lc::install::verify_active_generation(store, "tamsel", "live", placed.ref);
    ASSERT_FALSE(proven);
    // The comparison covers the error kind and every text, not only failure.
    EXPECT_EQ(proven.error(), c.error);
  }
}

TEST(GenerationChecks, TheManifestMustBeThisChannelsAndHaveAHostBundle) {
  Placed placed;
  const auto store =
      lc::install::install_store_open(placed.installs, platform::posix_file_system(), platform::system_clock());
  // The same generation filed under another channel: its manifest names
  // tamsel/live.
  fs::create_directories(placed.installs + "/tamsel");
  // The copy carries the completion record and manifest that name tamsel/live, so verifying them
  // as tamsel/beta fails on the completion/manifest identity.
  fs::copy(placed.channel, placed.installs + "/tamsel/beta", fs::copy_options::recursive);
  auto other = lc::install::verify_active_generation(store, "tamsel", "beta", placed.ref);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), CoreError(CoreError::Io{"generation completion/manifest identity mismatch"}));

  auto manifest =
      lc::catalog::parse_game_manifest_json(tamctl_test::fixture_manifest("tamsel", "live", 1, kPlacedFiles));
  ASSERT_TRUE(manifest);
  // The fixture manifest is expected to hold a bundle for the machine running the test.
  auto host = lc::install::host_platform_bundle(*manifest);
  ASSERT_TRUE(host);
  // Asking for windows x86_64 finds no bundle in this fixture and is refused as an invalid
  // argument of install_update.
  auto windows =
      lc::install::current_platform_bundle(*manifest, lc::catalog::OsName::windows, lc::catalog::ArchName::x86_64);
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(),
            CoreError(CoreError::InvalidArgument{"install_update", "manifest has no bundle for the current platform"}));
  // Of two bundles for the platform, the first is chosen.
  auto second = *host;
  // A copy of the host bundle that differs only in main_class is appended, so the expected
  // "a.Main" shows that the earlier entry in platforms wins.
  second.main_class = "b.Main";
  manifest->platforms.push_back(second);
  EXPECT_EQ(lc::install::host_platform_bundle(*manifest)->main_class, "a.Main");

  // "ABC" cannot be a digest; the refusal is NotFound with a key built as
  // game/channel@digest/generation.
  auto digest_not_digest = lc::install::install_resolve_generation_dir(store, "tamsel", "live", "ABC", 3);
  ASSERT_FALSE(digest_not_digest);
  EXPECT_EQ(digest_not_digest.error(), CoreError(CoreError::NotFound{"installed-generation", "tamsel/live@ABC/3"}));
}

// A file the install hashed as it streamed in, recorded with its identity,
// is taken at that hash while the identity stays; once its identity moves
// (rewritten, touched, replaced) it is read and hashed again.
TEST(GenerationChecks, AStagedFileIsTakenAtItsStreamedHashOnlyWhileItsIdentityStays) {
  const std::string game_digest = lc::crypto::sha256_hex("game");
  const struct {
    const char* label;
    // Each case gets the file's path and the write time taken just after the identity was
    // recorded, so it can put that time back.
    std::function<void(const std::string& path, fs::file_time_type recorded)> after;
    std::optional<CoreError> error;
  } cases[] = {
      {"untouched", [](const std::string&, fs::file_time_type) {}, std::nullopt},
      // The bytes are not read again: what changed them without changing
      // the identity is not seen.
      {"rewritten, its time put back",
       [](const std::string& path, fs::file_time_type recorded) {
         // "GAME" has the same length as "game", and with the time restored the identity looks
         // unchanged, so the scan trusts the streamed hash and passes.
         rewrite(path, "GAME");
         fs::last_write_time(path, recorded);
       },
       std::nullopt},
      {"rewritten",
       [](const std::string& path, fs::file_time_type recorded) {
         rewrite(path, "GAME");
         // One second later is enough to change the recorded identity, so the file is hashed again
         // and the new bytes show.
         fs::last_write_time(path, recorded + std::chrono::seconds{1});
       },
       CoreError::VerificationMismatch{"op", "game.jar", "size=4/sha256=" + game_digest,
                                       "size=4/sha256=" + lc::crypto::sha256_hex("GAME")}},
      {"replaced by a copy",
       [](const std::string& path, fs::file_time_type recorded) {
         rewrite(path + ".new", "GAME");
         fs::last_write_time(path + ".new", recorded);
         // The rename puts a different file with the same size and time at the path; the expected
         // mismatch shows the identity notices the replacement and forces a fresh hash.
         fs::rename(path + ".new", path);
       },
       CoreError::VerificationMismatch{"op", "game.jar", "size=4/sha256=" + game_digest,
                                       "size=4/sha256=" + lc::crypto::sha256_hex("GAME")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Placed placed;
    const auto store =
        lc::install::install_store_open(placed.installs, platform::posix_file_system(), platform::system_clock());
    auto dir = lc::install::install_resolve_generation_dir(store, "tamsel", "live", placed.ref.digest, 3);
    ASSERT_TRUE(dir);
    auto manifest =
        lc::catalog::parse_game_manifest_json(tamctl_test::fixture_manifest("tamsel", "live", 40, kPlacedFiles));
    ASSERT_TRUE(manifest);
    const auto& artifacts = manifest->platforms[0].artifacts;
    // The stat goes through the resolved directory handle, giving the identity the scan will later
    // compare against.
    auto info = dir->handle().stat("game.jar");
    ASSERT_TRUE(info);
    lc::install::StagedIdentities staged;
    staged.record("game.jar", lc::install::FileIdentity::of(*info), game_digest);
    const std::string path = placed.gen + "/game.jar";
    // The write time is read before the case changes anything, so it is the time the identity was
    // recorded with.
    c.after(path, fs::last_write_time(path));
    // Passing the staged identities lets the scan take game.jar at its recorded hash instead of
    // reading it.
    auto scanned = lc::install::scan_placed_generation(*dir, artifacts, "op", &staged);
    if (c.error) {
      ASSERT_FALSE(scanned);
      EXPECT_EQ(scanned.error(), *c.error);
    } else {
      // On an unexpected failure the error's display text is printed.
      EXPECT_TRUE(scanned) << scanned.error().display();
    }
  }
}

}  // namespace
