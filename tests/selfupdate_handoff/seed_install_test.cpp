// The seed of a fresh install: where each platform's installation carries
// its first generation, how it is verified and recorded, and the pointer a
// previous Windows installation leaves behind.
#include "selfupdate_handoff/seed_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "launcher_generations/launcher_generation_fixture.hpp"
#include "launcher_generations/launcher_generation_inventory.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/seed_locate.hpp"
#include "selfupdate_handoff/stale_pointer.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace su = launcher_core::selfupdate_handoff;
namespace lg = launcher_core::launcher_generations;
namespace sr = launcher_core::selfupdate_records;
using generation_test::identity_of;
using generation_test::make_generation;
using generation_test::receipt_text;
using generation_test::write_file;
using launcher_core::catalog::ArchName;
using launcher_core::catalog::OsName;
using launcher_core::protocol::CoreError;
using tamctl_test::read_text;
using tamctl_test::with_d;

using selfupdate_test::posix;

// Renders a seed result as one comparable string: the error's display text, "none" when nothing
// was seeded, or "seeded <path> <version>", with the temporary directory written as D, as the
// expected strings show.
std::string outcome_text(const std::expected<std::optional<su::SeedOutcome>, CoreError>& result,
                         const std::string& dir) {
  if (!result) return with_d(result.error().display(), dir);
  // A success that holds no outcome means no seed applied, as opposed to a seed that failed.
  if (!*result) return "none";
  return with_d(fmt::format("seeded {} {}", (*result)->generation_path, (*result)->version), dir);
}

// The same rendering for a located path, so that cases can compare against "none" or a D-relative
// path.
std::string located(const std::optional<std::string>& found, const std::string& dir) {
  return found ? with_d(*found, dir) : "none";
}

// A Linux install at `<base>/<name>`: the program in bin/, the seed in
// generation/ beside it. The seed's identity.
std::string make_linux_install(const std::string& base, const std::string& name) {
  // The program sits in bin/, so the install directory is the program's grandparent and the seed
  // sits beside bin/.
  write_file(base + "/" + name + "/bin/tamctl", "program");
  // One outer AppImage; the cases below show that a second one makes the seed ambiguous.
  return make_generation(base + "/" + name + "/generation", {{"tamctl.AppImage", "ELF outer"}});
}

// Each test gets its own temporary directory; root() is the self-update root inside it, which some
// tests check is never created.
class Seed : public ::testing::Test {
 protected:
  std::string linux_install(const std::string& name) { return make_linux_install(tmp_.path(), name); }
  // Uses x86_64 and an empty release verifier, which the Linux and Windows roads do not use.
  su::SeedInstallRequest request(OsName os, const std::string& exe) {
    return su::SeedInstallRequest{sr::SelfUpdateLayout::of_root(root()), os, ArchName::x86_64, exe, {}};
  }
  std::string root() const { return tmp_ / "root"; }
  // The generation pointer that a successful seed writes under the root.
  std::string pointer_text() const { return read_text(root() + "/current-generation.json"); }

  tamctl_test::TempDir tmp_;
};

// The seed is looked for in the grandparent first and then in the parent, and anything ambiguous,
// unreceipted or holding the running program counts as no seed.
TEST_F(Seed, TheLinuxSeedLiesBesideTheProgram) {
  const struct {
    const char* what;
    std::function<void(const std::string& d)> make;
    std::string exe;
    std::string expected;
  } cases[] = {
      {"the grandparent's generation", [](const std::string& d) { make_linux_install(d, "x"); }, "x/bin/tamctl",
       "D/x/generation"},
      {"the parent's, when the grandparent has none",
       [](const std::string& d) {
         // Only the parent holds a generation here, so the program at x/tamctl finds x/generation.
         make_generation(d + "/x/generation", {{"a.AppImage", "a"}});
       },
       "x/tamctl", "D/x/generation"},
      {"the grandparent's wins over the parent's",
       [](const std::string& d) {
         make_linux_install(d, "x");
         // Both places hold a generation, and the grandparent's x/generation is still the one
         // chosen.
         make_generation(d + "/x/bin/generation", {{"a.AppImage", "a"}});
       },
       "x/bin/tamctl", "D/x/generation"},
      {"a generation that holds the running program is none", [](const std::string& d) { make_linux_install(d, "x"); },
       "x/generation/tamctl.AppImage", "none"},
      {"no receipt", [](const std::string& d) { write_file(d + "/x/generation/tamctl.AppImage", "a"); }, "x/bin/tamctl",
       "none"},
      {"two outer AppImages",
       [](const std::string& d) {
         // A second .AppImage beside the first leaves no single outer program, so no seed is
         // found.
         make_linux_install(d, "x");
         write_file(d + "/x/generation/second.AppImage", "b");
       },
       "x/bin/tamctl", "none"},
      {"a build tree", [](const std::string& d) { write_file(d + "/build/release/tamctl/tamctl", "program"); },
       "build/release/tamctl/tamctl", "none"},
  };
  // Each case gets a fresh TempDir, so no case sees another's files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir dir;
    c.make(dir.path());
    // The executable path is absolute (dir / exe), and the found path is rendered relative to D.
    EXPECT_EQ(located(lg::linux_seed_generation_locate(posix(), dir / c.exe), dir.path()), c.expected);
  }
}

// A Linux seed is recorded in place rather than copied, and only while no pointer exists yet.
TEST_F(Seed, ALinuxSeedIsVerifiedAndRecordedWhereItLiesOnce) {
  const std::string identity = linux_install("x");
  const std::string exe = tmp_ / "x/bin/tamctl";
  // The outcome names the seed's own folder, D/x/generation, and the version comes from its
  // receipt.
  EXPECT_EQ(outcome_text(su::seed_generation_install(posix(), request(OsName::linux, exe)), tmp_.path()),
            "seeded D/x/generation 1.2.3");
  // A fresh seed fills both slots with the same generation and identity.
  const std::string slot =
      fmt::format(R"({{"generation_path":"{}","build_identity":"{}"}})", tmp_ / "x/generation", identity);
  // Compared byte for byte, so the key order and the absence of whitespace are part of what is
  // checked.
  const std::string written = fmt::format(R"({{"schema":1,"active":{},"last_known_good":{}}})", slot, slot);
  EXPECT_EQ(pointer_text(), written);

  // A recorded generation is never seeded over, whatever the seed says now.
  write_file(tmp_ / "x/generation/tamctl.AppImage", "changed");
  // A pointer already exists, so this second call returns none before it looks at the changed
  // AppImage, and the pointer stays as it was.
  EXPECT_EQ(outcome_text(su::seed_generation_install(posix(), request(OsName::linux, exe)), tmp_.path()), "none");
  EXPECT_EQ(pointer_text(), written);
}

// With no seed and no pointer, the call returns none without creating the root directory.
TEST_F(Seed, NoSeedAndNoPointerLeaveTheRootUntouched) {
  write_file(tmp_ / "build/tamctl", "program");
  EXPECT_EQ(
      outcome_text(su::seed_generation_install(posix(), request(OsName::linux, tmp_ / "build/tamctl")), tmp_.path()),
      "none");
  EXPECT_FALSE(fs::exists(root()));
}

// Each spoiled seed fails verification with its own message, and no pointer is written.
TEST_F(Seed, ASeedThatFailsItsChecksRecordsNothing) {
  const struct {
    const char* what;
    std::function<void(const std::string& gen)> spoil;
    std::string expected;
  } cases[] = {
      {"one byte changed", [](const std::string& g) { write_file(g + "/tamctl.AppImage", "ELF outeR"); },
       "verification mismatch for 'generation receipt build identity' in 'self-update': expected "},
      {"a receipt for another platform",
       [](const std::string& g) {
         // The receipt keeps the true identity but names windows, so only the platform check can
         // fail.
         write_file(g + "/build-identity.json", receipt_text("1.2.3", identity_of(g), "windows"));
       },
       "verification mismatch for 'generation receipt platform' in 'self-update': expected linux/x86_64, found "
       "windows/x86_64"},
      {"a receipt that does not parse", [](const std::string& g) { write_file(g + "/build-identity.json", "{"); },
       "verification mismatch for 'D/x/generation/build-identity.json' in 'self-update': expected parseable "
       "generation receipt, found malformed"},
      {"a link inside", [](const std::string& g) { fs::create_symlink("tamctl.AppImage", g + "/lib"); },
       "invalid argument for 'apply_self_update': generation contains a link at D/x/generation/lib"},
  };
  // For each case the install is removed and rebuilt, so each spoil starts from an intact seed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_ / "x");
    linux_install("x");
    c.spoil(tmp_ / "x/generation");
    const std::string got =
        outcome_text(su::seed_generation_install(posix(), request(OsName::linux, tmp_ / "x/bin/tamctl")), tmp_.path());
    // Only a prefix is compared, because the digest mismatch message goes on with digests after
    // "expected ".
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
    // Failing verification leaves no pointer file behind.
    EXPECT_FALSE(fs::exists(root() + "/current-generation.json"));
  }
}

// A pointer that does not parse fails the seed instead of being replaced.
TEST_F(Seed, AnUnreadablePointerIsTheSeedsFailure) {
  linux_install("x");
  write_file(root() + "/current-generation.json", "{");
  EXPECT_EQ(
      outcome_text(su::seed_generation_install(posix(), request(OsName::linux, tmp_ / "x/bin/tamctl")), tmp_.path()),
      "invalid argument for 'self_update_check': generation pointer is malformed; installer repair is required");
  // The malformed pointer is left exactly as it was written.
  EXPECT_EQ(pointer_text(), "{");
}

// Each per-platform seed function refuses when it is given another OS.
TEST_F(Seed, EachPlatformsSeedRunsOnItsPlatformOnly) {
  const auto layout = sr::SelfUpdateLayout::of_root(root());
  const std::string gen = tmp_ / "g";
  EXPECT_EQ(su::seed_install_linux(posix(), layout, gen, OsName::windows, ArchName::x86_64).error().display(),
            "invalid argument for 'apply_self_update': Linux seed install runs on Linux only");
  EXPECT_EQ(su::seed_verify_windows(posix(), gen, OsName::linux, ArchName::x86_64).error().display(),
            "invalid argument for 'apply_self_update': Windows seed install runs on Windows only");
  // Accepts anything, so only the OS guard can refuse here.
  const su::SeedReleaseVerify verify =
      [](auto&&...) -> std::expected<launcher_core::catalog::LauncherRelease, CoreError> {
    return launcher_core::catalog::LauncherRelease{};
  };
  // The macOS road refuses on Linux even with a working verifier.
  EXPECT_EQ(su::seed_install_macos(posix(), layout, {}, OsName::linux, ArchName::x86_64, verify).error().display(),
            "invalid argument for 'apply_self_update': macOS seed install runs on macOS only");
  // A build that cannot verify a macOS seed does not take that road.
  EXPECT_EQ(su::seed_install_macos(posix(), layout, {}, OsName::macos, ArchName::x86_64, {}).error().display(),
            "invalid argument for 'apply_self_update': macOS seed install runs on macOS only");
}

// A Windows installation at `<d>/app`: its one generation in
// `app/generations`, named for its identity unless `name` is given, and the
// program the user starts, `app/tamsel-launcher.exe`, a link into it. The
// generation.
std::string windows_install(const std::string& d, const std::string& name = "") {
  // The generation is built in a staging folder first, because its identity, and so its final
  // name, is known only after it exists.
  const std::string staged = d + "/staged";
  const std::string identity = make_generation(staged, {{"tamsel-launcher.exe", "PE launcher"}}, "1.2.3", "windows");
  const std::string gen = d + "/app/generations/" + (name.empty() ? identity : name);
  fs::create_directories(d + "/app/generations");
  // Renaming moves the contents unchanged, so the identity still matches in the new place.
  fs::rename(staged, gen);
  // The program the user starts is a symlink into the generation, which is the link the locator
  // follows.
  fs::create_symlink(gen + "/tamsel-launcher.exe", d + "/app/tamsel-launcher.exe");
  return gen;
}

// The installer's generation is found only when it is the single folder under generations, that
// folder is no link, and the program links into it.
TEST_F(Seed, TheWindowsInstallerGenerationIsTheOneGenerationBesideTheProgram) {
  const struct {
    const char* what;
    std::function<void(const std::string& d)> spoil;
    bool found;
  } cases[] = {
      {"the program a link into the generation", [](const std::string&) {}, true},
      {"a stray file beside the generation does not count",
       [](const std::string& d) { write_file(d + "/app/generations/readme.txt", "x"); }, true},
      {"two generations are none", [](const std::string& d) { fs::create_directories(d + "/app/generations/other"); },
       false},
      {"a generations folder that is a link is none",
       [](const std::string& d) {
         // The real folder moves aside and a directory symlink takes its place, which the locator
         // rejects.
         fs::rename(d + "/app/generations", d + "/real-generations");
         fs::create_directory_symlink(d + "/real-generations", d + "/app/generations");
       },
       false},
      {"a program that does not lead into the generation is none",
       [](const std::string& d) {
         // The link is replaced by a regular file, so the program no longer leads into the
         // generation.
         fs::remove(d + "/app/tamsel-launcher.exe");
         write_file(d + "/app/tamsel-launcher.exe", "other");
       },
       false},
  };
  // Every case starts from a fresh Windows install, and only then is it spoiled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir dir;
    const std::string gen = windows_install(dir.path());
    c.spoil(dir.path());
    auto found = lg::installer_generation_locate(posix(), dir / "app/tamsel-launcher.exe");
    EXPECT_EQ(found.has_value(), c.found);
    // The path is compared only when both the case and the locator found one.
    if (found && c.found) {
      EXPECT_EQ(*found, gen);
    }
  }
}

// A correctly named Windows generation seeds, while one whose folder is named "1.2.3" instead of
// its identity fails verification.
TEST_F(Seed, AWindowsGenerationMustBeNamedForItsIdentity) {
  const std::string gen = windows_install(tmp_.path());
  EXPECT_EQ(
      outcome_text(su::seed_generation_install(posix(), request(OsName::windows, tmp_ / "app/tamsel-launcher.exe")),
                   tmp_.path()),
      with_d("seeded " + gen + " 1.2.3", tmp_.path()));

  tamctl_test::TempDir other;
  // Named for the version rather than the identity, so that only the naming check fails.
  const std::string misnamed = windows_install(other.path(), "1.2.3");
  EXPECT_EQ(with_d(su::seed_verify_windows(posix(), misnamed, OsName::windows, ArchName::x86_64).error().display(),
                   other.path()),
            "verification mismatch for 'D/app/generations/1.2.3' in 'self-update': expected generation directory "
            "named for its build identity, found another name");
}

// A stale pointer is dropped only when both slots name missing folders inside the installer's
// generations folder and no self-update journal exists.
TEST_F(Seed, APointerLeftByAPreviousWindowsInstallationIsDropped) {
  const struct {
    const char* what;
    std::string active;  // relative to the installer's generations folder, or absolute
    std::string last_known_good;
    bool journal;
    bool discarded;
  } cases[] = {
      {"both slots name a generation the installer removed", "old", "old", false, true},
      {"a self-update in progress keeps it", "old", "old", true, false},
      {"a slot elsewhere keeps it", "old", "/elsewhere/launcher-generations/old", false, false},
      {"a slot whose generation is still there keeps it", "current", "old", false, false},
      {"another letter case is another folder", "OLD", "old", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir dir;
    const std::string gen = windows_install(dir.path());
    const std::string generations = dir / "app/generations";
    // Maps the case labels: absolute paths stay as they are, "current" is the installed
    // generation, "OLD" spells the generations folder in upper case, and any other label is a
    // missing child of that folder.
    auto slot_path = [&](const std::string& s) {
      if (s.starts_with('/')) return s;
      if (s == "current") return gen;
      // The case expects this to be kept, so the folder comparison is case-sensitive even on
      // Windows.
      if (s == "OLD") return dir / "app/GENERATIONS/old";
      return generations + "/" + s;
    };
    const auto layout = sr::SelfUpdateLayout::of_root(dir / "root");
    // The identities are placeholders of 64 characters, since only the paths decide the outcome.
    write_file(
        dir / "root/current-generation.json",
        fmt::format(R"({{"schema":1,"active":{{"generation_path":"{}","build_identity":"{}"}},)"
                    R"("last_known_good":{{"generation_path":"{}","build_identity":"{}"}}}})",
                    slot_path(c.active), std::string(64, 'a'), slot_path(c.last_known_good), std::string(64, 'b')));
    // The mere presence of a journal counts as a self-update in progress and keeps the pointer.
    if (c.journal) write_file(dir / "root/self-update-journal.json", "{}");
    EXPECT_EQ(su::discard_stale_generation_pointer(posix(), layout, dir / "app/tamsel-launcher.exe", OsName::windows,
                                                   ArchName::x86_64),
              c.discarded);
    // The pointer file is gone exactly when the call reports that it discarded it.
    EXPECT_EQ(fs::exists(dir / "root/current-generation.json"), !c.discarded);
  }
}

// On Linux the pointer is kept and the call returns false, even though its slots name a folder
// that does not exist.
TEST_F(Seed, OnLinuxNoPointerIsEverLeftByAnInstaller) {
  linux_install("x");
  const auto layout = sr::SelfUpdateLayout::of_root(root());
  write_file(root() + "/current-generation.json",
             fmt::format(R"({{"schema":1,"active":{{"generation_path":"{0}","build_identity":"{1}"}},)"
                         R"("last_known_good":{{"generation_path":"{0}","build_identity":"{1}"}}}})",
                         tmp_ / "x/generations/gone", std::string(64, 'a')));
  EXPECT_FALSE(
      su::discard_stale_generation_pointer(posix(), layout, tmp_ / "x/bin/tamctl", OsName::linux, ArchName::x86_64));
  EXPECT_TRUE(fs::exists(root() + "/current-generation.json"));
}

// A macOS bundle at `<d>/Bundle.app` carrying a seed generation whose
// identity it returns: the signed manifest and its signature (their content
// is the verifier's), and the generation packed as the plain archive.
std::string macos_bundle(const std::string& d) {
  // The generation is built in a scratch folder, then packed into the bundle and deleted, so that
  // only the archive carries it.
  const std::string gen = d + "/seed-generation";
  write_file(gen + "/Tamsel Games Launcher.app/Contents/MacOS/tamsel-launcher", "Mach-O launcher");
  write_file(gen + "/Tamsel Games Launcher.app/Contents/Info.plist", "plist");
  // The identity is computed over the unpacked content as for macOS, and the receipt written
  // afterwards carries it.
  auto identity = lg::generation_inventory_identity(posix(), gen, OsName::macos);
  EXPECT_TRUE(identity);
  write_file(gen + "/build-identity.json", receipt_text("2.0.0", *identity, "macos"));
  const std::string resources = d + "/Bundle.app/Contents/Resources";
  write_file(d + "/Bundle.app/Contents/MacOS/tamsel-launcher", "Mach-O launcher");
  write_file(resources + "/initial-generation.manifest.json", R"({"channel":"live"})");
  write_file(resources + "/initial-generation.manifest.json.sig", "signature");
  fs::create_directories(resources);
  generation_test::pack(gen, resources + "/initial-generation.app.tar.gz");
  // With the scratch copy removed, any placed generation must come from unpacking the archive.
  fs::remove_all(gen);
  return *identity;
}

// A verifier that answers a release of version 2.0.0 whose macOS entry
// gives the archive `archive`'s digest and `identity`, and keeps the
// channel it was asked for.
struct FakeVerifier {
  // The archive whose bytes are hashed into the release entry.
  std::string archive;
  // Left empty to produce an entry without a build identity.
  std::optional<std::string> identity;
  OsName os = OsName::macos;
  // Filled in by each call with the channel the verifier was asked for.
  std::string channel;
  // The lambda captures this, so the FakeVerifier must outlive every use of the function it
  // returns.
  su::SeedReleaseVerify verify() {
    return [this](std::string_view, std::string_view, std::string_view asked,
                  ArchName arch) -> std::expected<launcher_core::catalog::LauncherRelease, CoreError> {
      channel = asked;
      launcher_core::catalog::LauncherRelease release;
      release.version = "2.0.0";
      // The digest is taken from the archive's bytes at the time of the call, not when the
      // verifier is made.
      release.platforms.push_back({os, arch, "https://example/x", sr::sha256_hex(read_text(archive)), 1, identity});
      return release;
    };
  }
};

// The manifest, its signature and the archive are all found in Contents/Resources next to a
// program in Contents/MacOS.
TEST(MacSeed, TheSeedFilesLieInTheBundlesResources) {
  tamctl_test::TempDir dir;
  macos_bundle(dir.path());
  const std::string exe = dir / "Bundle.app/Contents/MacOS/tamsel-launcher";
  const std::string resources = dir / "Bundle.app/Contents/Resources";
  // No aarch64 archive exists yet, so the generic initial-generation.app.tar.gz is chosen.
  auto found = lg::seed_resources_locate(posix(), exe, ArchName::aarch64);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (lg::SeedResources{resources + "/initial-generation.manifest.json",
                                       resources + "/initial-generation.manifest.json.sig",
                                       resources + "/initial-generation.app.tar.gz"}));
  // The architecture's own archive when there is one.
  fs::copy_file(resources + "/initial-generation.app.tar.gz", resources + "/initial-generation-aarch64.app.tar.gz");
  // Once an architecture's own archive exists, it is preferred over the generic one.
  EXPECT_EQ(lg::seed_resources_locate(posix(), exe, ArchName::aarch64)->archive,
            resources + "/initial-generation-aarch64.app.tar.gz");
  // A program outside Contents/MacOS has no resources to find.
  EXPECT_FALSE(lg::seed_resources_locate(posix(), dir / "Bundle.app/Contents/tamsel-launcher", ArchName::aarch64));
  fs::remove(resources + "/initial-generation.manifest.json.sig");
  // Without the signature the seed files are not found at all.
  EXPECT_FALSE(lg::seed_resources_locate(posix(), exe, ArchName::aarch64));
}

// The channel must be a non-empty string under "channel", and anything else is refused.
TEST(MacSeed, TheManifestNamesTheChannelToHoldItTo) {
  const struct {
    std::string manifest;
    std::string expected;
  } cases[] = {
      {R"({"channel":"beta","other":1})", "beta"},
      {"{", "invalid argument for 'apply_self_update': seed manifest does not parse; refusing"},
      {R"({"channel":""})", "invalid argument for 'apply_self_update': seed manifest names no channel; refusing"},
      {R"({"channel":5})", "invalid argument for 'apply_self_update': seed manifest names no channel; refusing"},
      {"[]", "invalid argument for 'apply_self_update': seed manifest names no channel; refusing"},
  };
  for (const auto& c : cases) {
    // Yields either the channel or an error, and the case compares whichever one it gets.
    auto channel = su::seed_manifest_channel(c.manifest);
    EXPECT_EQ(channel ? *channel : channel.error().display(), c.expected) << c.manifest;
  }
}

// A vouched-for archive is unpacked, placed under its identity, made read-only, recorded in the
// pointer, and leaves staging empty.
TEST(MacSeed, TheArchiveIsCheckedUnpackedPlacedAndSealed) {
  tamctl_test::TempDir dir;
  const std::string identity = macos_bundle(dir.path());
  const std::string archive = dir / "Bundle.app/Contents/Resources/initial-generation.app.tar.gz";
  FakeVerifier verifier{archive, identity};
  const su::SeedInstallRequest request{sr::SelfUpdateLayout::of_root(dir / "root"), OsName::macos, ArchName::x86_64,
                                       dir / "Bundle.app/Contents/MacOS/tamsel-launcher", verifier.verify()};
  auto seeded = su::seed_generation_install(posix(), request);
  ASSERT_TRUE(seeded) << seeded.error().display();
  // Placement names the folder by the build identity under installs/launcher-generations.
  const std::string placed = dir / "root/installs/launcher-generations/" + identity;
  EXPECT_EQ(**seeded, (su::SeedOutcome{identity, "2.0.0", placed}));
  // The channel asked for comes from the bundle's manifest, which macos_bundle writes as "live".
  EXPECT_EQ(verifier.channel, "live");
  // Sealing clears every write permission bit on the placed program.
  EXPECT_EQ(generation_test::mode_of(placed + "/Tamsel Games Launcher.app/Contents/MacOS/tamsel-launcher") & 0222, 0u);
  // Nothing is left in staging after the generation is placed.
  EXPECT_EQ(selfupdate_test::entries(dir / "root/staging/selfupdate"), std::vector<std::string>{});
  // The new pointer names the placed generation.
  EXPECT_NE(read_text(dir / "root/current-generation.json").find(placed), std::string::npos);

  // Placed once, it is reused: the archive is not even opened again.
  fs::remove(dir / "root/current-generation.json");
  // The archive path does not exist, so success proves that the already placed generation is
  // reused without reading it.
  const su::MacSeed seed{"{}", "sig", dir / "gone.tar.gz", "live"};
  auto again =
      su::seed_install_macos(posix(), request.layout, seed, OsName::macos, ArchName::x86_64, verifier.verify());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->generation_path, placed);
}

// A digest mismatch, a missing macOS entry or an entry without an identity fails before anything
// is unpacked or the root is created.
TEST(MacSeed, WhatTheSignedManifestDoesNotVouchForIsNeverUnpacked) {
  const struct {
    const char* what;
    bool spoil_archive;
    OsName entry_os;
    bool has_identity;
    std::string expected;
  } cases[] = {
      {"an archive one byte different", true, OsName::macos, true,
       "verification mismatch for 'initial-generation archive' in 'self-update': expected "},
      {"no macOS entry", false, OsName::linux, true,
       "invalid argument for 'apply_self_update': embedded seed manifest covers no macOS platform entry"},
      {"an entry without a build identity", false, OsName::macos, false,
       "invalid argument for 'apply_self_update': embedded seed platform entry carries no build identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir dir;
    const std::string identity = macos_bundle(dir.path());
    const std::string archive = dir / "Bundle.app/Contents/Resources/initial-generation.app.tar.gz";
    // Without has_identity the entry carries no build identity; entry_os picks which platform the
    // entry is for.
    FakeVerifier verifier{archive, c.has_identity ? std::optional(identity) : std::nullopt, c.entry_os};
    auto verify = verifier.verify();
    // The digest the manifest gives is the archive's before it was spoiled.
    auto release = verify("", "", "live", ArchName::x86_64);
    if (c.spoil_archive) {
      std::string bytes = read_text(archive);
      // Flipping the lowest bit of the last byte changes the digest while keeping the length.
      bytes.back() = static_cast<char>(bytes.back() ^ 1);
      write_file(archive, bytes);
    }
    const su::MacSeed seed{"{}", "sig", archive, "live"};
    auto seeded = su::seed_install_macos(
        posix(), sr::SelfUpdateLayout::of_root(dir / "root"), seed, OsName::macos, ArchName::x86_64,
        [&](auto&&...) -> std::expected<launcher_core::catalog::LauncherRelease, CoreError> { return release; });
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().display().substr(0, c.expected.size()), c.expected);
    // The root directory is never created, so nothing was staged, placed or recorded.
    EXPECT_FALSE(fs::exists(dir / "root"));
  }
}

// A slot counts as left behind only when its path, once normalised, names a missing direct child
// of the folder.
TEST(SlotLeftByPreviousInstallation, OnlyAMissingDirectChildOfTheFolder) {
  tamctl_test::TempDir dir;
  write_file(dir / "gens/here/x", "x");
  fs::create_symlink("nowhere", dir / "gens/dangling");
  // "//./" normalises to a direct child; an existing folder or a dangling link is something there;
  // a grandchild, another folder and a relative path never count.
  const struct {
    std::string path;
    bool left;
  } cases[] = {
      {dir / "gens/gone", true},       {dir / "gens//./gone", true}, {dir / "gens/here", false},
      {dir / "gens/dangling", false},  // a link is something there
      {dir / "gens/here/gone", false}, {dir / "other/gone", false},  {"gone", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(su::slot_left_by_previous_installation(posix(), dir / "gens", c.path), c.left);
  }
}

}  // namespace
