// The first owner commands end to end: the real binary runs an owner on a
// fresh data root and the real client talks to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/sha256.hpp"
#include "integration/run_binary.hpp"
#include "openssl_signer.hpp"
#include "support/http_test_server.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tamctl_test::read_line;
using tamctl_test::run_tamctl;
using tamctl_test::RunResult;
using tamctl_test::TamctlProcess;

// How long an owner may take to publish its discovery file and to stop.
// Bounds, never waits: each ends as soon as its condition holds.
constexpr auto kOwnerStartLimit = 60s;
// A second bound, for how long the destructor of RunningOwner waits after SIGTERM before it
// resorts to SIGKILL.
constexpr auto kOwnerStopLimit = 10s;

// The exact get_settings output on a root with no settings; the link test also writes it, plus a
// newline, as a settings file an owner could read.
constexpr std::string_view kDefaults =
    R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
    R"("rollout_enrollment":"stable","per_game":{}})";

// A missing /proc entry counts as exited. The state letter sits two characters after the last ')',
// found with rfind because a command name may itself contain ')'; a zombie 'Z' counts as exited
// because an unreaped child keeps its stat entry, and a line too short to hold the letter does
// too.
bool exited(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Gives nullopt while owner-ipc.json is missing or holds no pid field yet, so callers can poll it
// while the owner is still writing it.
std::optional<int> discovery_pid(const std::string& root) {
  std::ifstream in(root + "/owner-ipc.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch m;
  static const std::regex pid(R"re("pid"\s*:\s*(\d+))re");
  if (!std::regex_search(text, m, pid)) return std::nullopt;
  return std::stoi(m[1].str());
}

// An owner started with `tamctl [--dev] --root R --daemon`. Stops the
// owner it published (by the pid of its discovery file) when it goes.
class RunningOwner {
 public:
  // Polls every millisecond for up to kOwnerStartLimit. published_ is set only once the discovery
  // file yields a pid; on timeout or early exit it stays false and the tests'
  // ASSERT_TRUE(published()) reports the failure.
  RunningOwner(const std::string& root, bool dev) : root_(root), dev_(dev) {
    std::vector<std::string> args;
    if (dev) args.push_back("--dev");
    args.insert(args.end(), {"--root", root, "--daemon"});
    process_.emplace(args, TamctlProcess::Streams{});
    const auto until = std::chrono::steady_clock::now() + kOwnerStartLimit;
    while (std::chrono::steady_clock::now() < until) {
      if (discovery_pid(root)) {
        published_ = true;
        return;
      }
      // Gives up early only when the launched process has exited and left no discovery file; a
      // file that exists but has no pid yet keeps the loop waiting.
      if (exited(process_->pid()) && !std::filesystem::exists(root + "/owner-ipc.json")) return;
      std::this_thread::sleep_for(1ms);
    }
  }
  RunningOwner(const RunningOwner&) = delete;
  RunningOwner& operator=(const RunningOwner&) = delete;
  // The signal goes to the pid in the discovery file, not to process_'s pid. The *pid > 1 guard
  // keeps kill away from pid 0, which signals the caller's own process group, and from pid 1.
  ~RunningOwner() {
    if (auto pid = discovery_pid(root_); pid && *pid > 1) {
      ::kill(*pid, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + kOwnerStopLimit;
      // kill with signal 0 only tests that the pid still exists; it still succeeds on a zombie,
      // hence the added exited() check.
      while (::kill(*pid, 0) == 0 && !exited(*pid) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      // SIGKILL only if the owner outlived kOwnerStopLimit after SIGTERM.
      if (::kill(*pid, 0) == 0 && !exited(*pid)) ::kill(*pid, SIGKILL);
    }
  }

  [[nodiscard]] bool published() const { return published_; }

  // `tamctl [--dev] --root R <args...>`.
  [[nodiscard]] RunResult run(std::vector<std::string> args) const {
    std::vector<std::string> full;
    if (dev_) full.push_back("--dev");
    full.insert(full.end(), {"--root", root_});
    full.insert(full.end(), args.begin(), args.end());
    return run_tamctl(full);
  }

 private:
  std::string root_;
  bool dev_;
  // Held in an optional so the constructor can build the argument list first and then emplace the
  // process; it lives as long as the RunningOwner.
  std::optional<TamctlProcess> process_;
  bool published_ = false;
};

// With no cursor in the text this gives the largest uint64_t; then max + 1 wraps to 0, so a test
// comparing two missing cursors compares max with 0 and fails.
std::uint64_t cursor_of(const std::string& snapshot) {
  std::smatch m;
  static const std::regex cursor(R"re("cursor":(\d+))re");
  if (!std::regex_search(snapshot, m, cursor)) return ~std::uint64_t{0};
  return std::stoull(m[1].str());
}

// Whether the owner's start-up update poll saved the checker state within
// kOwnerStartLimit (it always does on a root without one).
bool startup_poll_recorded(const std::string& root) {
  // Polls every millisecond until update-checker.json exists or kOwnerStartLimit passes.
  const auto until = std::chrono::steady_clock::now() + kOwnerStartLimit;
  while (!std::filesystem::exists(root + "/update-checker.json")) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(OwnerCommands, SettingsAreReadChangedAndAnnouncedToASubscriber) {
  tamctl_test::TempDir root;
  RunningOwner owner(root.path(), false);
  ASSERT_TRUE(owner.published()) << "tamctl --root R --daemon published no owner-ipc.json";
  auto first = owner.run({"get_settings"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // A fresh root answers with exactly kDefaults and a trailing newline.
  EXPECT_EQ(first.out, std::string(kDefaults) + "\n");

  // Records the event cursor before anything changes, for the comparison at the end.
  auto before = owner.run({"snapshot"});
  ASSERT_EQ(before.exit_code, 0) << before.err;

  // The subscriber writes its output into the pipe and its stderr to a file; the parent closes its
  // own copy of the write end so a read sees end of stream once the subscriber is gone, instead of
  // waiting on its own open descriptor.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string subscriber_err = root / "subscriber.err";
  const int err_fd = ::open(subscriber_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err_fd, 0);
  TamctlProcess subscriber({"--root", root.path(), "subscribe"}, TamctlProcess::Streams{fds[1], err_fd});
  ::close(fds[1]);
  ::close(err_fd);
  // pending carries bytes read beyond one line over to the next read_line call.
  std::string pending;
  // Waiting for the acknowledgement before changing settings makes sure the subscription is in
  // place, so the SettingsChanged event cannot be sent before anyone listens; an empty line means
  // the stream ended first.
  const std::string ack = read_line(fds[0], pending);
  if (ack.empty()) {
    ::close(fds[0]);
    FAIL() << "subscribe printed no acknowledgement: " << tamctl_test::read_text(subscriber_err);
  }

  auto set = owner.run({"set_settings", "--poll-minutes", "45"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(set.out.find(R"("updated_keys":["poll_minutes"])"), std::string::npos) << set.out;
  auto again = owner.run({"get_settings"});
  EXPECT_NE(again.out.find(R"("poll_minutes":45,)"), std::string::npos) << again.out;

  std::string event;
  // Skips other events until SettingsChanged; an empty line ends the loop at end of stream,
  // leaving event empty so the expectation after it fails.
  do {
    event = read_line(fds[0], pending);
  } while (!event.empty() && event.find("SettingsChanged") == std::string::npos);
  ::close(fds[0]);
  EXPECT_NE(event.find(R"("updated_keys":["poll_minutes"])"), std::string::npos) << event;

  auto after = owner.run({"snapshot"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  // The settings change must advance the cursor by exactly one, e.g. from 3 to 4.
  EXPECT_EQ(cursor_of(after.out), cursor_of(before.out) + 1) << before.out << after.out;
}

// A link planted as `settings.json` or `settings.json.bak` is replaced by
// the save, never written through: the file it points to keeps every byte.
TEST(OwnerCommands, SetSettingsReplacesLinksAndLeavesWhatTheyPointToAlone) {
  // A file unrelated to settings; writing through the link would destroy it.
  const std::string shell_profile = "export PATH=\"$HOME/bin:$PATH\"\n";
  const std::string old_settings = std::string(kDefaults) + "\n";
  // label names the case, link is the entry made a symlink, outside is what the link's target
  // holds, and primary_bytes is an optional regular settings.json.
  const struct {
    const char* label;
    const char* link;           // the entry planted as a link to the outside file
    std::string outside;        // what the outside file holds
    const char* primary_bytes;  // a regular settings.json planted beside the link, if any
  } cases[] = {
      {"settings.json to a shell profile", "settings.json", shell_profile, nullptr},
      {"settings.json to settings kept elsewhere", "settings.json", old_settings, nullptr},
      {"settings.json.bak beside a corrupt settings.json", "settings.json.bak", old_settings, "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tamctl_test::TempDir dir;
    const std::string root = dir / "root";
    const std::string outside = dir / "outside";
    std::filesystem::create_directory(root);
    // The root is made owner-only (0700) and the outside file 0600, so the case depends on the
    // link alone and not on loose permissions.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    std::ofstream(outside, std::ios::binary) << c.outside;
    std::filesystem::permissions(outside, std::filesystem::perms(0600));
    std::filesystem::create_symlink(outside, root + "/" + c.link);
    // In the third case settings.json holds only "{", which cannot be parsed, beside a backup that
    // is a link.
    if (c.primary_bytes) std::ofstream(root + "/settings.json", std::ios::binary) << c.primary_bytes;

    RunningOwner owner(root, false);
    ASSERT_TRUE(owner.published());
    auto set = owner.run({"set_settings", "--poll-minutes", "45"});
    EXPECT_EQ(set.exit_code, 0) << set.err;
    // The target of the link must keep every byte it held before the save.
    EXPECT_EQ(tamctl_test::read_text(outside), c.outside);
    // symlink_status does not follow links, so each check fails if either entry is still a link,
    // and also if it is missing after the save.
    for (const char* name : {"settings.json", "settings.json.bak"}) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(root + "/" + name))) << name;
    }
    // On disk the settings are written with ": " between key and value, unlike the compact
    // get_settings output checked next.
    EXPECT_NE(tamctl_test::read_text(root + "/settings.json").find("\"poll_minutes\": 45,"), std::string::npos);
    auto got = owner.run({"get_settings"});
    EXPECT_NE(got.out.find(R"("poll_minutes":45,)"), std::string::npos) << got.out;
  }
}

TEST(OwnerCommands, ListGamesAndSnapshotOnFixtureRoots) {
  const std::string tamsel_live = R"({"id":"tamsel","name":"tamsel","channels":["live"]})";
  const std::string tamsel_both = R"({"id":"tamsel","name":"tamsel","channels":["live","beta"]})";
  const std::string quon_live = R"({"id":"quon","name":"quon","channels":["live"]})";
  const struct {
    const char* label;
    bool dev;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::string games;
    bool beta_update;  // the snapshot's updates hold tamsel/beta
  } cases[] = {
      {"a fresh root", false, {}, {}, tamsel_live + "," + quon_live, false},
      {"the beta marker file", false, {}, {"beta-access"}, tamsel_both + "," + quon_live, true},
      {"a beta-access directory", false, {"beta-access"}, {}, tamsel_live + "," + quon_live, false},
      {"dev mode", true, {}, {}, tamsel_both + "," + quon_live, true},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir root;
    for (const auto& d : c.dirs) std::filesystem::create_directories(root / d);
    // Writing "" creates an empty regular file.
    for (const auto& f : c.files) std::ofstream(root / f) << "";
    RunningOwner owner(root.path(), c.dev);
    ASSERT_TRUE(owner.published()) << c.label << ": tamctl --root R --daemon published no owner-ipc.json";
    auto games = owner.run({"list_games"});
    EXPECT_EQ(games.exit_code, 0) << c.label << ": " << games.err;
    EXPECT_EQ(games.out, R"({"games":[)" + c.games + "]}\n") << c.label;
    auto snapshot = owner.run({"snapshot"});
    EXPECT_EQ(snapshot.exit_code, 0) << c.label << ": " << snapshot.err;
    // Compares presence with the expectation, so the case fails either when beta is wrongly shown
    // or wrongly missing.
    EXPECT_EQ(snapshot.out.find(R"("game":"tamsel","channel":"beta")") != std::string::npos, c.beta_update)
        << c.label << ": " << snapshot.out;
    // quon/live must appear in the snapshot in every case.
    EXPECT_NE(snapshot.out.find(R"("game":"quon","channel":"live")"), std::string::npos) << c.label;
  }
}

// An owner whose update-checker state is corrupt still serves: the client
// finds it ready though its game list fails, so every other command runs,
// and `list_games` answers the checker's own error at once instead of the
// client waiting for a game list that never comes.
TEST(OwnerCommands, ACorruptCheckerStateFailsTheGameListAndNothingElse) {
  tamctl_test::TempDir root;
  // Invalid JSON where the update-checker state lives, before the owner starts.
  std::ofstream(root / "update-checker.json") << "{not json";
  RunningOwner owner(root.path(), false);
  ASSERT_TRUE(owner.published()) << "tamctl --root R --daemon published no owner-ipc.json";

  auto games = owner.run({"list_games"});
  EXPECT_EQ(games.exit_code, 1);
  EXPECT_EQ(games.out, "");
  // The whole error line is compared, including the absolute path and the parser's position of the
  // fault.
  EXPECT_EQ(games.err, R"({"error":"Io","details":"update-checker state corrupt at )" + root.path() +
                           R"(/update-checker.json: key must be a string at line 1 column 2"})" + "\n");

  // Settings and snapshot must still work with the checker state broken.
  auto set = owner.run({"set_settings", "--poll-minutes", "45"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(set.out.find(R"("updated_keys":["poll_minutes"])"), std::string::npos) << set.out;
  auto snapshot = owner.run({"snapshot"});
  EXPECT_EQ(snapshot.exit_code, 0) << snapshot.err;
  EXPECT_NE(snapshot.out.find(R"("cursor":)"), std::string::npos) << snapshot.out;
}

// verify_files and snapshot on a root with one channel installed by hand.
TEST(OwnerCommands, VerifyFilesAndSnapshotOnAnInstalledRoot) {
  tamctl_test::TempDir root;
  const std::string installs = root / "installs";
  // Version 40 with two files, game.jar and lib/a.jar, installed by hand under installs.
  const auto ref = tamctl_test::place_fixture_generation(installs, "tamsel", "live", 40,
                                                         {{"game.jar", "the game"}, {"lib/a.jar", "library a"}}, 1);
  // The same generation is both active and known good.
  launcher_core::install::ActivationRecord record;
  record.active = ref;
  record.known_good = ref;
  record.generation = 1;
  tamctl_test::write_fixture_activation(installs, "tamsel", "live", record);
  RunningOwner owner(root.path(), false);
  ASSERT_TRUE(owner.published());
  // The owner's start-up update poll cannot reach the release origin from
  // here, so it records a failed check of every channel.
  ASSERT_TRUE(startup_poll_recorded(root.path()));

  // With the release origin out of reach, the candidate equals the installed version 40,
  // has_update is false and the verdict is check_failed.
  auto snapshot = owner.run({"snapshot"});
  EXPECT_EQ(snapshot.exit_code, 0) << snapshot.err;
  EXPECT_NE(
      snapshot.out.find(R"({"game":"tamsel","channel":"live","current_version":"40","candidate_version":"40",)"
                        R"("has_update":false,"rollout_verdict":"check_failed","installed":true,"last_checked":)"),
      std::string::npos)
      << snapshot.out;
  // quon has no installation, so its current_version is null.
  EXPECT_NE(snapshot.out.find(R"({"game":"quon","channel":"live","current_version":null,)"), std::string::npos)
      << snapshot.out;

  // Each case compares the exit code and the full stdout and stderr, and an unused stream must be
  // empty.
  const struct {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"intact",
       {"verify_files", "--game", "tamsel", "--channel", "live"},
       0,
       R"({"game":"tamsel","channel":"live","valid":true,"checked_files":2,"corrupt_files":[]})"
       "\n",
       ""},
      {"never installed",
       {"verify_files", "--game", "quon", "--channel", "live"},
       1,
       "",
       R"({"error":"NotFound","details":{"entity":"installed-generation","id":"quon/live"}})"
       "\n"},
      {"not a safe id",
       {"verify_files", "--game", "tamsel", "--channel", "Live"},
       1,
       "",
       R"({"error":"InvalidArgument","details":{"command":"install_update","message":"channel is not a safe id"}})"
       "\n"},
  };
  for (const auto& c : cases) {
    auto run = owner.run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.label << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.label;
    EXPECT_EQ(run.err, c.err) << c.label;
  }

  // A changed file and an extra one are reported; the generation loses its
  // known-good standing but stays what snapshot shows installed.
  const std::string gen = tamctl_test::generation_path(installs, "tamsel", "live", ref);
  // One byte appended to a listed file and one file the installation does not list.
  std::ofstream(gen + "/lib/a.jar", std::ios::app) << "!";
  std::ofstream(gen + "/notes.txt") << "x";
  auto damaged = owner.run({"verify_files", "--game", "tamsel", "--channel", "live"});
  EXPECT_EQ(damaged.exit_code, 0) << damaged.err;
  // checked_files stays 2, the number of listed files, while both the changed file and the extra
  // one are named as corrupt.
  EXPECT_EQ(
      damaged.out,
      R"({"game":"tamsel","channel":"live","valid":false,"checked_files":2,"corrupt_files":["lib/a.jar","notes.txt"]})"
      "\n");
  // After the failed verification activation.json no longer mentions known_good.
  EXPECT_EQ(tamctl_test::read_text(installs + "/tamsel/live/activation.json").find("known_good"), std::string::npos);
  // The damaged generation is still shown as installed at version 40.
  EXPECT_NE(owner.run({"snapshot"}).out.find(R"("channel":"live","current_version":"40")"), std::string::npos);
}

// check_updates through the real binary against a manifest signed at test
// time and served on the loopback: the answer, the snapshot and a
// subscriber all see the newly eligible release.
TEST(OwnerCommands, CheckUpdatesVerifiesAServedManifestAndAnnouncesIt) {
  tamctl_test::TempDir root;
  catalog_test::OpensslSigner signer;
  test_support::HttpTestServer server;
  // Reads the fixture manifest from the directory named by the TAMCTL_TEST_DATA macro.
  std::string manifest = tamctl_test::read_text(std::string(TAMCTL_TEST_DATA) + "/documents/manifest.json");
  // The search text is exactly 15 characters, so only it is replaced; if the fixture lacks it,
  // find returns npos and replace throws std::out_of_range, failing the test.
  manifest.replace(manifest.find(R"("rollout": 0.25)"), 15, R"("rollout": 1.0)");
  // The sidecar is signed over the edited manifest, which is what the server serves.
  server.route("/tamsel/live/manifest.json", {.body = manifest});
  server.route("/tamsel/live/manifest.json.sig",
               {.body = signer.sidecar(launcher_core::catalog::SigningRole::manifest, manifest)});
  RunningOwner owner(root.path(), true);
  ASSERT_TRUE(owner.published());

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TamctlProcess subscriber({"--root", root.path(), "subscribe"}, TamctlProcess::Streams{fds[1], -1});
  ::close(fds[1]);
  std::string pending;
  // As in the settings test, waiting for the acknowledgement means the UpdateAvailable event
  // cannot be sent before the subscription exists.
  ASSERT_NE(read_line(fds[0], pending), "");

  auto checked =
      owner.run({"check_updates", "--game", "tamsel", "--channel", "live", "--origin", server.origin(), "--key-id",
                 std::string(catalog_test::kFixtureKeyId), "--public-key", signer.public_key_hex()});
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  const std::string summary =
      R"({"game":"tamsel","channel":"live","current_version":null,"candidate_version":"42","has_update":true,)"
      R"("rollout_verdict":"eligible","last_checked":)";
  // Only the start of the answer is fixed, since last_checked holds a time.
  EXPECT_TRUE(checked.out.starts_with(R"({"updates":[)" + summary)) << checked.out;

  std::string event;
  do {
    event = read_line(fds[0], pending);
  } while (!event.empty() && event.find("UpdateAvailable") == std::string::npos);
  ::close(fds[0]);
  // The announced candidate digest must equal the SHA-256 of the manifest bytes the server
  // returned, with release sequence 42.
  EXPECT_NE(event.find(R"("data":{"game":"tamsel","channel":"live","candidate_digest":")" +
                       launcher_core::crypto::sha256_hex(manifest) + R"(","release_sequence":42})"),
            std::string::npos)
      << event;

  auto snapshot = owner.run({"snapshot"});
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  // The snapshot holds the same summary the check returned.
  EXPECT_NE(snapshot.out.find(summary), std::string::npos) << snapshot.out;
}

}  // namespace
