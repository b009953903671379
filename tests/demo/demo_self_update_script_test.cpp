// scripts/demo-self-update, run as a newcomer runs it, through this build's
// tamctl: the installed launcher seeds its pointer, the check finds the
// release, the apply hands over and the new generation serves, each answer
// the one the road promises; and on the way out, at the end or cut short in
// the middle of the hand-off, nothing is left running and nothing stays in
// the temporary folder.
//
// The script keeps the owner's own hand-off windows unless told otherwise;
// here it runs them at half (through the variable it passes on to the
// owners), so that the apply waits 7.5 s rather than the 15 s a user waits
// for the new generation's proof to hold. No less: the new generation, a
// sanitized build here, must start, verify itself and ping inside the probe
// window (7.5 s at half) on a machine that may be busy with other work, and
// a loaded sanitized start took up to 4 s.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/demo_output.hpp"
#include "integration/run_binary.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using demo_test::answer_of;
using demo_test::capture;
using demo_test::processes_naming;
using tamctl_test::RunResult;

const std::string kScript = std::string(TAMCTL_SOURCE_DIR) + "/scripts/demo-self-update";
const std::string kShown = "X/bin/tamctl --dev --root \\S+";
const std::string kHex = "([0-9a-f]{64})";

std::string pointer(const std::string& active_path, const std::string& active, const std::string& good_path,
                    const std::string& good) {
  return R"({"schema":1,"active":{"generation_path":")" + active_path + R"(","build_identity":")" + active +
         R"("},"last_known_good":{"generation_path":")" + good_path + R"(","build_identity":")" + good + "\"}}\n";
}

// The first line of `answer`, with its newline: the script prints its own
// remarks after some answers.
std::string first_line(const std::string& answer) { return answer.substr(0, answer.find('\n') + 1); }

class SelfUpdateDemo : public ::testing::Test {
 protected:
  [[nodiscard]] tamctl_test::RunOptions options() const {
    return {.env = {{"TAMCTL", TAMCTL_BINARY}, {"TMPDIR", tmp_.path()}, {"TAMSEL_DEV_HANDOFF_WINDOWS_PERCENT", "50"}},
            .program = kScript};
  }
  [[nodiscard]] std::string folder() const { return fs::canonical(tmp_.path()).string(); }

  tamctl_test::TempDir tmp_;
};

TEST_F(SelfUpdateDemo, TheInstalledLauncherUpdatesItselfAndTheRunLeavesNothingBehind) {
  auto run = tamctl_test::run_tamctl({}, options());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string& out = run.out;
  const std::string installed = capture(out, "installed launcher 0.9.0 \\(build " + kHex + "\\) in ");
  const std::string released = capture(out, "launcher release live #1: 0.9.1 \\(build " + kHex + "\\), payload ");
  ASSERT_FALSE(installed.empty()) << out;
  ASSERT_FALSE(released.empty()) << out;
  EXPECT_NE(installed, released);
  const std::string dir = capture(out, "\\$ find (\\S+)/X -type f\n");
  ASSERT_EQ(dir.rfind(folder() + "/tamctl-self-update.", 0), 0u) << out;
  EXPECT_EQ(answer_of(out, "find", "\\S+"), dir + "/X/bin/tamctl\n" + dir + "/X/generation/build-identity.json\n" +
                                                dir + "/X/generation/tamctl.AppImage\n");

  const std::string seed = dir + "/X/generation";
  const std::string placed = dir + "/root/installs/launcher-generations/" + released;
  EXPECT_TRUE(answer_of(out, kShown, "list_games").starts_with(R"({"games":[)")) << out;
  EXPECT_EQ(first_line(answer_of(out, "cat", "\\S+/current-generation\\.json")),
            pointer(seed, installed, seed, installed));
  EXPECT_NE(out.find("running " + seed + "/tamctl.AppImage\n"), std::string::npos) << out;
  EXPECT_EQ(answer_of(out, kShown, "self_update_check"),
            R"({"state":"update-available","current_version":"0.9.0","candidate_version":"0.9.1",)"
            R"("release_notes":null,"enrolled":true,"required":false})"
            "\n");
  EXPECT_EQ(first_line(answer_of(out, kShown, "apply_self_update")), R"({"state":"applying","restart_required":true})"
                                                                     "\n");

  // The new generation serves from where the apply placed it, as 0.9.1,
  // the old one kept as the last known good; the channel's floor is the
  // release's sequence.
  EXPECT_NE(out.find("running " + placed + "/tamctl-0.9.1.AppImage\n"), std::string::npos) << out;
  EXPECT_EQ(first_line(answer_of(out, "cat", "\\S+/current-generation\\.json", 1)),
            pointer(placed, released, seed, installed));
  EXPECT_EQ(answer_of(out, "cat", "\\S+/launcher-release-floors\\.json"), "{\"schema\":1,\"floors\":{\"live\":1}}\n");
  EXPECT_EQ(answer_of(out, kShown, "self_update_check", 1),
            R"({"state":"up-to-date","current_version":"0.9.1","candidate_version":null,"release_notes":null,)"
            R"("enrolled":true})"
            "\n");
  EXPECT_TRUE(answer_of(out, kShown, "list_games", 1).starts_with(R"({"games":[)")) << out;

  EXPECT_EQ(processes_naming(tmp_.path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// Cut short while the new generation takes over (the script and the client
// it waits on interrupted together, as Ctrl-C does): the owners of both
// generations and the origin are stopped and the folder removed all the
// same.
TEST_F(SelfUpdateDemo, AnInterruptDuringTheHandOffLeavesNothingBehind) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  tamctl_test::TamctlProcess script({}, {.stdout_fd = out[1]}, options());
  ::close(out[1]);
  std::string pending;
  std::string seen;
  // Up to the shown apply (an empty line reads as "", as the end does).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{90};
  while (seen.find(" apply_self_update ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    seen += tamctl_test::read_line(out[0], pending, std::chrono::seconds{1}) + "\n";
  }
  const std::string dir = capture(seen, "\\$ find (\\S+)/X -type f\n");
  ASSERT_FALSE(dir.empty()) << seen;
  // The hand-off is under way once the new generation runs.
  ASSERT_TRUE(
      tamctl_test::eventually([&] { return !processes_naming(dir + "/root/installs/launcher-generations/").empty(); },
                              std::chrono::seconds{30}))
      << seen;
  for (const auto& pid : processes_naming(dir + "/X/bin/tamctl")) ::kill(std::stoi(pid), SIGINT);
  ::kill(script.pid(), SIGINT);
  EXPECT_EQ(script.wait(), 130);
  ::close(out[0]);

  EXPECT_EQ(processes_naming(tmp_.path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(SelfUpdateDemo, RefusesAnUnknownArgumentBeforeDoingAnything) {
  auto run = tamctl_test::run_tamctl({"--fast"}, options());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "demo: unknown argument '--fast' (try --help)\n");
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

}  // namespace
