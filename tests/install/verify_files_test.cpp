// `verify_files` on hand-built generations: missing, changed, extra,
// unreadable and non-regular files, and what a corrupt generation loses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/activation_store.hpp"
#include "install/generation_resolution.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lc = launcher_core;
using lc::install::ActivationRecord;
using lc::install::GenerationRef;
using lc::protocol::CoreError;
using lc::protocol::VerifyFilesResponse;
using tamctl_test::read_text;

// These three artifacts make up each fixture manifest, which is where the file count of 3 in every
// response comes from.
const std::vector<tamctl_test::FixtureFile> kVerifiedFiles = {
    {"game.jar", "the game"}, {"lib/b.jar", "library b"}, {"lib/c.jar", "library c"}};

// Places a fixture generation and writes an activation record that marks it both active and known
// good. This lets a test see whether verification withdraws known_good.
struct Installed {
  tamctl_test::TempDir tmp;
  std::string installs = tmp / "installs";
  GenerationRef ref;
  std::string gen;
  explicit Installed(tamctl_test::FixtureArea area = tamctl_test::FixtureArea::verified)
      : ref(tamctl_test::place_fixture_generation(installs, "tamsel", "live", 40, kVerifiedFiles, 7, area)),
        gen(tamctl_test::generation_path(installs, "tamsel", "live", ref)) {
    ActivationRecord record;
    record.active = ref;
    record.known_good = ref;
    record.generation = 7;
    tamctl_test::write_fixture_activation(installs, "tamsel", "live", record);
  }
};

// Each case damages a fresh generation, and expects the listed paths in byte order. A path appears
// twice when it fails two checks: a symlink is neither regular nor present as a file, and a second
// hard link shows up as a link-count fault. An empty directory adds no entry, since only files are
// compared.
TEST(VerifyFiles, ReportsEveryFileThatDoesNotMatchItsManifestInByteOrder) {
  const struct {
    const char* label;
    std::function<void(const Installed&)> damage;
    std::vector<std::string> corrupt;
  } cases[] = {
      {"intact", [](const Installed&) {}, {}},
      {"one byte changed",
       [](const Installed& i) { std::ofstream(i.gen + "/lib/c.jar") << "library C"; },
       {"lib/c.jar"}},
      {"one byte more",
       [](const Installed& i) { std::ofstream(i.gen + "/game.jar", std::ios::app) << "!"; },
       {"game.jar"}},
      {"missing", [](const Installed& i) { fs::remove(i.gen + "/lib/b.jar"); }, {"lib/b.jar"}},
      {"extra file", [](const Installed& i) { std::ofstream(i.gen + "/lib/extra.txt") << "x"; }, {"lib/extra.txt"}},
      {"an empty extra directory is no file",
       [](const Installed& i) { fs::create_directories(i.gen + "/logs/old"); },
       {}},
      {"a link at an artifact: not regular, and missing",
       [](const Installed& i) {
         // The real file is moved out and linked back, so its bytes still match and only the kind
         // of entry is wrong.
         fs::rename(i.gen + "/game.jar", i.tmp / "game.jar");
         fs::create_symlink(i.tmp / "game.jar", i.gen + "/game.jar");
       },
       {"game.jar", "game.jar"}},
      {"a second hard link",
       [](const Installed& i) { fs::create_hard_link(i.gen + "/lib/b.jar", i.tmp / "b.jar"); },
       {"lib/b.jar", "lib/b.jar"}},
      {"the generation directory deleted by hand",
       [](const Installed& i) { fs::remove_all(i.gen); },
       {"game.jar", "lib/b.jar", "lib/c.jar"}},
      {"the generation directory is a link",
       [](const Installed& i) {
         // When the directory itself is a symlink, all three artifacts are reported, just as when
         // it is deleted.
         fs::rename(i.gen, i.tmp / "moved");
         fs::create_directory_symlink(i.tmp / "moved", i.gen);
       },
       {"game.jar", "lib/b.jar", "lib/c.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Installed installed;
    c.damage(installed);
    const auto store =
        lc::install::install_store_open(installed.installs, platform::posix_file_system(), platform::system_clock());
    auto answer = lc::install::run_verify_files(store, "tamsel", "live");
    ASSERT_TRUE(answer) << answer.error().display();
    // The total is always the manifest's 3 files, and the response is valid only when nothing is
    // corrupt.
    EXPECT_EQ(*answer, (VerifyFilesResponse{"tamsel", "live", c.corrupt.empty(), 3, c.corrupt}));
    // A corrupt generation stays active but is known good no more.
    auto record = lc::install::read_activation_record_strict(store, "tamsel", "live");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->active, installed.ref);
    // known_good is cleared, and a journal entry with operation id verify_files is written, only
    // when corruption is found.
    EXPECT_EQ(record->known_good.has_value(), c.corrupt.empty());
    const std::string journal = read_text(installed.installs + "/tamsel/live/activation.journal.json");
    EXPECT_EQ(journal.find(R"("operation_id":"verify_files")") != std::string::npos, !c.corrupt.empty());
  }
}

TEST(VerifyFiles, AFileThatCannotBeReadIsCorrupt) {
  Installed installed;
  platform::FaultFileSystem faulty(platform::posix_file_system());
  // The fault key is built from the canonical generation path and must match the path string the
  // store passes to open.
  faulty.fail_always("open " + fs::canonical(installed.gen).string() + "/lib/b.jar", EIO);
  const auto store = lc::install::install_store_open(installed.installs, faulty, platform::system_clock());
  auto answer = lc::install::run_verify_files(store, "tamsel", "live");
  ASSERT_TRUE(answer) << answer.error().display();
  // An unreadable file is reported as corrupt, not returned as an error.
  EXPECT_EQ(*answer, (VerifyFilesResponse{"tamsel", "live", false, 3, {"lib/b.jar"}}));
}

TEST(VerifyFiles, FindsADevManifestAndNamesWhatIsMissing) {
  {
    Installed dev(tamctl_test::FixtureArea::dev);
    const auto store =
        lc::install::install_store_open(dev.installs, platform::posix_file_system(), platform::system_clock());
    auto answer = lc::install::run_verify_files(store, "tamsel", "live");
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_TRUE(answer->valid);
  }
  Installed installed;
  const auto store =
      lc::install::install_store_open(installed.installs, platform::posix_file_system(), platform::system_clock());
  // Without its receipt the cached manifest counts as absent, so verification of tamsel/live fails
  // with NotFound.
  fs::remove(installed.installs + "/tamsel/live/manifests/" + installed.ref.digest + ".receipt.json");
  const struct {
    std::string game, channel;
    CoreError error;
  } cases[] = {
      {"tamsel", "live", CoreError::NotFound{"cached-manifest", installed.ref.digest}},
      {"quon", "beta", CoreError::NotFound{"installed-generation", "quon/beta"}},
      {"tamsel", "Live", CoreError::InvalidArgument{"install_update", "channel is not a safe id"}},
  };
  for (const auto& c : cases) {
    auto answer = lc::install::run_verify_files(store, c.game, c.channel);
    ASSERT_FALSE(answer) << c.channel;
    EXPECT_EQ(answer.error(), c.error);
  }
}

}  // namespace
