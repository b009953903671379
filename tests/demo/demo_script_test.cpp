// scripts/demo, run as a newcomer runs it: each command's answer is the one
// the road promises, nothing is left running afterwards, and nothing stays
// behind in the temporary folder unless --keep asks for the data root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/demo_output.hpp"
#include "integration/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using demo_test::capture;
using demo_test::processes_naming;
using tamctl_test::RunResult;

// The demo script is run directly as the program, with this build's tamctl named through the
// TAMCTL variable.
const std::string kDemo = std::string(TAMCTL_SOURCE_DIR) + "/scripts/demo";

// The answer printed after the shown owner-bound command `command`.
std::string answer_of(const std::string& out, const std::string& command) {
  // The prefix pattern matches the data-root path the script prints with \S+, so callers only name
  // the command.
  return demo_test::answer_of(out, "tamctl --dev --root \\S+", command);
}

// TMPDIR and DEMO_BUILD_DIR point at fresh temporary folders, so everything the demo writes lands
// where the tests can check that it was cleaned up.
class Demo : public ::testing::Test {
 protected:
  RunResult run_demo(std::vector<std::string> args = {}) {
    return tamctl_test::run_tamctl(
        args, {.env = {{"TAMCTL", TAMCTL_BINARY}, {"DEMO_BUILD_DIR", build_.path()}, {"TMPDIR", tmp_.path()}},
               .program = kDemo});
  }

  tamctl_test::TempDir build_;
  tamctl_test::TempDir tmp_;
};

TEST_F(Demo, InstallsVerifiesLaunchesAndStopsTheDemoGameThenLeavesNothingBehind) {
  auto run = run_demo();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string& out = run.out;
  // The manifest digest from the release line ties later answers together: install_update and
  // launch must both name it. Its 4 artifacts match the 4 files installed and checked.
  const std::string digest = capture(out, "release tamsel/live #1: manifest ([0-9a-f]{64}), 4 artifacts");
  ASSERT_FALSE(digest.empty()) << out;

  EXPECT_EQ(answer_of(out, "dev.verify_manifest"), "{\"valid\":true}\n");
  // Only the start of the check_updates answer is pinned; fields after has_update are not
  // compared.
  EXPECT_NE(
      answer_of(out, "check_updates")
          .find(
              R"({"game":"tamsel","channel":"live","current_version":null,"candidate_version":"1","has_update":true,)"),
      std::string::npos)
      << out;
  EXPECT_NE(
      answer_of(out, "install_update").find(R"({"installed":")" + digest + R"(","generation":1,"verified_files":4})"),
      std::string::npos)
      << out;
  EXPECT_EQ(answer_of(out, "verify_files"),
            "{\"game\":\"tamsel\",\"channel\":\"live\",\"valid\":true,\"checked_files\":4,\"corrupt_files\":[]}\n");

  const std::string launched = answer_of(out, "launch");
  // The custom raw-string delimiter is needed because the pattern itself contains )". The id is
  // "inst-" followed by 36 hex digits and dashes.
  const std::string instance = capture(launched, R"re("instance_id":"(inst-[0-9a-f-]{36})")re");
  ASSERT_FALSE(instance.empty()) << out;
  EXPECT_NE(launched.find(R"("game":"tamsel","channel":"live","profile":"default","pid":)"), std::string::npos)
      << launched;
  EXPECT_NE(launched.find(R"("version":")" + digest + "\""), std::string::npos) << launched;

  // The instance id taken from launch must appear in the list with a running status.
  const std::string listed = answer_of(out, "list_instances");
  EXPECT_NE(listed.find(instance), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("status":"running")"), std::string::npos) << listed;

  // The demo client ends with 0 when asked to stop.
  EXPECT_EQ(answer_of(out, "stop_instance"),
            "{\"instance_id\":\"" + instance + "\",\"stopped\":true,\"exit_code\":0}\n");
  // The event stream must hold a start and a stop for the same instance, with the exit code that
  // stop_instance reported.
  const std::string events = answer_of(out, "subscribe");
  EXPECT_NE(events.find(R"("type":"InstanceStarted")"), std::string::npos) << events;
  EXPECT_NE(events.find(R"({"type":"InstanceStopped","data":{"instance_id":")" + instance + R"(","exit_code":0}})"),
            std::string::npos)
      << events;

  // No process may still name the temporary folder, and the folder must be empty, so the data root
  // and every child are gone.
  EXPECT_EQ(processes_naming(tmp_.path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(Demo, RunsAgainAndKeepsTheDataRootWhenAsked) {
  ASSERT_EQ(run_demo().exit_code, 0);
  // The second run shows the demo can start again after a full run. With --keep the root survives
  // under TMPDIR, so only the process check applies.
  auto again = run_demo({"--keep"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  const std::string root = capture(again.out, "\nThe data root is kept: (\\S+)\n");
  ASSERT_FALSE(root.empty()) << again.out;
  // rfind from position 0 only matches at the start, which makes it a starts-with test.
  EXPECT_EQ(root.rfind(tmp_.path() + "/tamctl-demo.", 0), 0u) << root;
  EXPECT_TRUE(fs::is_directory(root + "/installs/tamsel/live"));
  EXPECT_EQ(processes_naming(tmp_.path()), std::vector<std::string>{});
}

// Exit code 2 with both folders still empty shows the arguments are parsed before any work starts.
TEST_F(Demo, RefusesAnUnknownArgumentBeforeDoingAnything) {
  auto run = run_demo({"--fast"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "demo: unknown argument '--fast' (try --help)\n");
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
  EXPECT_TRUE(fs::is_empty(build_.path()));
}

}  // namespace
