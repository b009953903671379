// migrate_existing through the real binary: an installed launcher's options
// imported into the settings while a subscriber watches, a dry run and a
// conflict that change nothing, discovery from the owner's HOME, and the
// production refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tamctl_test::RunOptions;
using tamctl_test::RunResult;

// The per_game fragment get_settings prints when no game has per-game settings, used to show that
// a dry run left the settings unchanged.
const std::string kNoPerGame = R"("per_game":{})";

// Each test gets a fresh data root and a separate files directory holding the fake HOME and the
// launcher options, so runs never share state.
class MigrateCommand : public ::testing::Test {
 protected:
  // HOME must exist before the first command, because the owner that command starts inherits it
  // and discovery scans it.
  MigrateCommand() { fs::create_directory(files_ / "home"); }
  // Stops the owners serving this root in the destructor body, which runs before the TempDir
  // members are destroyed, so no daemon outlives its directory.
  ~MigrateCommand() override { tamctl_test::stop_owner_daemons(root_.path()); }

  // Every command runs with HOME at the test's home, which the owner the
  // first command starts inherits.
  RunResult tamctl(std::vector<std::string> args, bool dev = true) {
    // Inserting at the front twice gives "--dev --root <root> <args...>", the same order the
    // subscriber uses.
    args.insert(args.begin(), {"--root", root_.path()});
    if (dev) args.insert(args.begin(), "--dev");
    RunOptions options;
    options.env["HOME"] = files_ / "home";
    return tamctl_test::run_tamctl(args, options);
  }
  void options_file(const std::string& text) {
    fs::create_directories(files_ / "launcher");
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before a migration reads it.
    std::ofstream(files_ / "launcher/settings.json") << text;
  }
  RunResult migrate_launcher(std::vector<std::string> extra = {}) {
    // Extra flags such as --dry-run are appended after the fixed source arguments.
    std::vector<std::string> args{"migrate_existing", "--source", files_ / "launcher", "--source-kind",
                                  "installed-launcher"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tamctl(args);
  }
  // Builds one expected settings-result object, inserting every value as is. The profile key is
  // left out when profile is empty; for example, step("quon","live","imported",d,"launcher") ends
  // with ,"profile":"launcher"}}.
  static std::string step(const std::string& game, const std::string& channel, const std::string& status,
                          const std::string& detail, const std::string& profile) {
    return R"({"game":")" + game + R"(","channel":")" + channel + R"(","step":{"status":")" + status +
           R"(","detail":")" + detail + R"(")" + (profile.empty() ? "" : R"(,"profile":")" + profile + R"(")") + "}}";
  }

  tamctl_test::TempDir root_;
  tamctl_test::TempDir files_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(MigrateCommand, AnInstalledLaunchersAllowlistedArgumentsBecomeSettingsWhileASubscriberWatches) {
  // Of the three client args, only --connect=evil is refused, which is the "1 client arg(s)
  // refused" below. The jvmArgs never appear in the settings.
  options_file(R"({"clientArgs":["--safe-mode","--connect=evil","-disable-telemetry"],"jvmArgs":["-Xmx9g"]})");

  // A dry run reports tamsel as not_migrated with what it would import, and creates no
  // settings.json.
  auto dry = migrate_launcher({"--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(
      contains(dry.out, step("tamsel", "live,beta", "not_migrated",
                             "dry run: launcher options for 'tamsel' would import (1 client arg(s) refused)", "")))
      << dry.out;
  EXPECT_TRUE(contains(dry.out, R"("migrated":[],)")) << dry.out;
  EXPECT_FALSE(fs::exists(root_ / "settings.json"));
  EXPECT_TRUE(contains(tamctl({"get_settings"}).out, kNoPerGame));

  // The subscriber writes to the pipe's write end. The parent closes its own copy so that only the
  // child holds it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  RunOptions options;
  options.env["HOME"] = files_ / "home";
  tamctl_test::TamctlProcess subscriber({"--dev", "--root", root_.path(), "subscribe"},
                                        tamctl_test::TamctlProcess::Streams{fds[1], -1}, options);
  ::close(fds[1]);
  std::string pending;
  // Waiting for the acknowledgement means the subscription is active before the import, so the
  // SettingsChanged event cannot be missed. pending carries bytes read past a line into the next
  // read_line.
  ASSERT_FALSE(tamctl_test::read_line(fds[0], pending).empty()) << "subscribe printed no acknowledgement";

  auto imported = migrate_launcher();
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const std::string applied = "client-owned export settings applied for 'launcher'";
  EXPECT_TRUE(contains(imported.out, R"("migrated":[")" + (files_ / "launcher") +
                                         R"("],"already_migrated":false,)"
                                         R"("reverified":true)"))
      << imported.out;
  // One launcher yields two games: tamsel on live,beta and quon on live. Both steps credit the
  // profile "launcher".
  EXPECT_TRUE(contains(imported.out, R"("settings_results":[)" +
                                         step("tamsel", "live,beta", "imported", applied, "launcher") + "," +
                                         step("quon", "live", "imported", applied, "launcher") + "]"))
      << imported.out;

  auto settings = tamctl({"get_settings"});
  // The stored channels are sorted (beta, live) even though the step reported "live,beta". Only
  // the allowlisted args remain.
  EXPECT_TRUE(contains(settings.out, R"("per_game":{"quon":{"channels":["live"],"client_args":["--safe-mode",)"
                                     R"("-disable-telemetry"]},"tamsel":{"channels":["beta","live"],)"
                                     R"("client_args":["--safe-mode","-disable-telemetry"]}})"))
      << settings.out;

  // The first line after the acknowledgement must be the change event naming per_game.
  std::string line = tamctl_test::read_line(fds[0], pending);
  EXPECT_TRUE(contains(line, R"("SettingsChanged")") && contains(line, R"("updated_keys":["per_game"])")) << line;
  ::close(fds[0]);
}

TEST_F(MigrateCommand, AValueAnotherSourceSetIsNeverOverwritten) {
  const std::string mine = R"({"per_game":{"tamsel":{"channels":["live"],"client_args":["--safe-mode"]},)"
                           R"("quon":{"channels":["live"],"client_args":["--safe-mode"]}}})";
  // Settings written through set_settings count as another source, and both games already have
  // client_args on live.
  ASSERT_EQ(tamctl({"set_settings", "--settings-json", mine}).exit_code, 0);
  // Reads the raw bytes, so the check at the end proves the file was not rewritten at all, not
  // just that it is equivalent.
  const std::string before = tamctl_test::read_text(root_ / "settings.json");
  options_file(R"({"clientArgs":["--disable-telemetry"]})");

  auto conflicted = migrate_launcher();
  ASSERT_EQ(conflicted.exit_code, 0) << conflicted.err;
  EXPECT_TRUE(
      contains(conflicted.out, step("tamsel", "live,beta", "not_migrated",
                                    "settings conflict for tamsel/live: client_args already set by another source; not "
                                    "overwriting",
                                    "launcher")))
      << conflicted.out;
  // The conflict still exits 0, but nothing is listed as migrated.
  EXPECT_TRUE(contains(conflicted.out, R"("migrated":[],)")) << conflicted.out;
  EXPECT_EQ(tamctl_test::read_text(root_ / "settings.json"), before);
}

TEST_F(MigrateCommand, DiscoveryReportsTheStaffHomeAndSkipsOtherCasesAndLinks) {
  // Only the exactly named staff home is reported. The case variant is ignored, and the symlink
  // named like a legacy home is not followed.
  for (const char* name : {".tamselopenplay-staff", ".TamselOpenPlay", "elsewhere"}) {
    fs::create_directory(files_ / ("home/" + std::string(name)));
  }
  // Followed, this link would be a legacy home to migrate.
  fs::create_directory_symlink(files_ / "home/elsewhere", files_ / "home/.tamselopenplay");

  auto found = tamctl({"migrate_existing"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  // An empty fetch_log and zero attempts show that discovery alone migrated nothing.
  EXPECT_TRUE(contains(found.out, R"("staff_detected":[")" + (files_ / "home/.tamselopenplay-staff") +
                                      R"("],"fetch_log":[],"attempts":0})"))
      << found.out;

  // Naming the case variant explicitly is refused outright rather than treated as a legacy home.
  auto named = tamctl({"migrate_existing", "--home", files_ / "home/.TamselOpenPlay"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err, R"j({"error":"InvalidArgument","details":{"command":"migrate_existing","message":")j"
                       R"j(unrecognised legacy home '.TamselOpenPlay': refusing (no silent merges)"}})j"
                       "\n");
}

// Without --dev, each legacy home is refused with the six missing evidence names built from its
// game; for quon the list starts "quon-settings-export".
TEST_F(MigrateCommand, ProductionRefusesWhileTheClientEvidenceIsPendingAndRefusesAManifest) {
  const struct {
    const char* home;
    const char* game;
  } cases[] = {{".tamselopenplay", "tamsel"}, {".quonopenplay", "quon"}};
  for (const auto& c : cases) {
    fs::create_directory(files_ / ("home/" + std::string(c.home)));
    auto refused = tamctl({"migrate_existing", "--home", files_ / ("home/" + std::string(c.home))}, /*dev=*/false);
    EXPECT_EQ(refused.exit_code, 1);
    const std::string g = c.game;
    EXPECT_EQ(refused.err, R"({"error":"NotImplemented","details":{"command":"migrate_existing","work_order":)"
                           R"("plan_16","message":"migration PENDING for ')" +
                               g + "': required client evidence absent: " + g + "-settings-export, " + g +
                               "-snapshot-restore, " + g + "-two-instance-isolation-run, " + g +
                               "-token-setting-same-file-export-test, " + g +
                               "-state-change-then-fail-rollback-test, " + g + "-data-root-override-tested\"}}\n");
  }

  // The manifest path need not exist, because the flag itself is refused first.
  auto manifest = tamctl({"migrate_existing", "--manifest", files_ / "manifest.json"}, /*dev=*/false);
  EXPECT_EQ(manifest.exit_code, 1);
  EXPECT_EQ(manifest.err, R"({"error":"InvalidArgument","details":{"command":"migrate_existing","message":)"
                          R"("--manifest is dev-only; refused in production mode"}})"
                          "\n");
  // The home gained no profiles2 directory from either kind of refusal.
  EXPECT_FALSE(fs::exists(files_ / "home/.tamselopenplay/profiles2"));
}

}  // namespace
