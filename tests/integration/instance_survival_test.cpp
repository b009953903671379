// A game client outlives its owner: launched through the real binary in dev
// mode (a shell script standing in for the system Java), the owner daemon
// killed with SIGKILL, a new one started by the next command. The new owner
// lists the client, publishes its end when it is killed from outside, and
// answers a later stop from that end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "json/json.hpp"
#include "support/launchable_channel.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamctl_test::read_line;
using tamctl_test::run_tamctl;
using tamctl_test::TamctlProcess;

// The stand-in Java: a Java 17 to the probe; as the client, it acknowledges
// readiness and then waits to be ended.
constexpr std::string_view kJava =
    "#!/bin/sh\n"
    "if [ \"$1\" = -version ]; then echo 'openjdk version \"17.0.9\" 2023-10-17' >&2; exit 0; fi\n"
    R"(printf '{"game":"%s","channel":"%s","version":"%s","nonce":"%s"}' "$TAMSEL_LAUNCH_GAME" )"
    R"("$TAMSEL_LAUNCH_CHANNEL" "$TAMSEL_LAUNCH_VERSION" "$TAMSEL_LAUNCH_NONCE" )"
    R"(> "$TAMSEL_LAUNCH_ACK_DIR/$TAMSEL_LAUNCH_NONCE.ack.json.tmp")"
    "\n"
    R"(mv "$TAMSEL_LAUNCH_ACK_DIR/$TAMSEL_LAUNCH_NONCE.ack.json.tmp" "$TAMSEL_LAUNCH_ACK_DIR/$TAMSEL_LAUNCH_NONCE.ack.json")"
    "\nexec sleep 120\n";

launcher_core::json::Value parsed(const std::string& text) {
  auto value = launcher_core::json::from_text<launcher_core::json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : launcher_core::json::Value();
}

std::string text_of(const launcher_core::json::Value& value, std::string_view key) {
  const auto* member = value.find(key);
  return member && member->if_string() ? *member->if_string() : std::string();
}

class InstanceSurvival : public ::testing::Test {
 protected:
  InstanceSurvival() {
    tamctl_test::LaunchableBundle bundle;
    bundle.files = {{"game.dat", "game data"}};
    tamctl_test::place_launchable_generation(root_ / "installs", "tamsel", "live", bundle);
    const std::string java = bin_ / "java";
    std::ofstream(java) << kJava;
    fs::permissions(java, fs::perms::owner_all);
    options_.env = {{"PATH", bin_.path() + ":/usr/bin:/bin"}, {"TAMSEL_DEV_SYSTEM_JAVA", "1"}};
  }
  ~InstanceSurvival() override {
    if (client_pid_ > 1) ::kill(client_pid_, SIGKILL);
    tamctl_test::stop_owner_daemons(root_.path());
  }

  tamctl_test::RunResult tamctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dev", "--json", "--root", root_.path()});
    return run_tamctl(args, options_);
  }

  tamctl_test::TempDir root_;
  tamctl_test::TempDir bin_;
  tamctl_test::RunOptions options_;
  int client_pid_ = 0;
};

TEST_F(InstanceSurvival, TheNextOwnerListsTheClientAndRetiresItWhenItIsKilled) {
  auto launched = tamctl({"launch", "--game", "tamsel", "--profile", "main"});
  ASSERT_EQ(launched.exit_code, 0) << launched.out << launched.err;
  const auto launch = parsed(launched.out);
  const std::string id = text_of(launch, "instance_id");
  const auto* pid = launch.find("pid");
  ASSERT_TRUE(pid && pid->if_number());
  client_pid_ = static_cast<int>(pid->if_number()->u);
  const std::string running_line =
      R"({"instances":[{"instance_id":")" + id + R"(","game":"tamsel","channel":"live","profile":"main","pid":)" +
      std::to_string(client_pid_) + R"(,"status":"running","version_digest":")" + text_of(launch, "version") +
      R"("}]})"
      "\n";
  EXPECT_EQ(tamctl({"list_instances"}).out, running_line);

  const auto owners = tamctl_test::owner_daemons_of(root_.path());
  ASSERT_EQ(owners.size(), 1u);
  ::kill(owners[0], SIGKILL);
  ASSERT_TRUE(tamctl_test::eventually([&] { return tamctl_test::owner_daemons_of(root_.path()).empty(); }));
  ASSERT_EQ(::kill(client_pid_, 0), 0) << "the client did not outlive its owner";

  // The next command starts a new owner, which finds the client again.
  EXPECT_EQ(tamctl({"list_instances"}).out, running_line);
  const auto successors = tamctl_test::owner_daemons_of(root_.path());
  ASSERT_EQ(successors.size(), 1u);
  EXPECT_NE(successors[0], owners[0]);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TamctlProcess subscriber({"--dev", "--root", root_.path(), "subscribe"}, TamctlProcess::Streams{fds[1], -1},
                           options_);
  ::close(fds[1]);
  std::string pending;
  ASSERT_FALSE(read_line(fds[0], pending).empty()) << "subscribe printed no acknowledgement";

  ::kill(client_pid_, SIGKILL);
  std::string ended;
  for (std::string line = read_line(fds[0], pending); !line.empty(); line = read_line(fds[0], pending)) {
    if (line.find(id) != std::string::npos) {
      ended = line;
      break;
    }
  }
  ::close(fds[0]);
  // The exit code of a client this owner did not start is unknown, and
  // its end is never counted as a crash.
  EXPECT_NE(ended.find(R"("InstanceStopped")"), std::string::npos) << ended;
  EXPECT_NE(ended.find(R"("exit_code":null)"), std::string::npos) << ended;

  auto listed = tamctl({"list_instances"});
  EXPECT_NE(listed.out.find(R"("status":"stopped")"), std::string::npos) << listed.out;
  EXPECT_EQ(tamctl({"stop_instance", id}).out, R"({"instance_id":")" + id +
                                                   R"(","stopped":true,"exit_code":null})"
                                                   "\n");
  const std::string record = tamctl_test::read_text(root_ / ("instances/" + id + ".json"));
  EXPECT_NE(record.find(R"("status": "stopped")"), std::string::npos) << record;
}

// A client that outlives its owner keeps the generation it runs from after
// no record names it: the next owner's start reclaims unused generations
// but that one, and a start after the client's end reclaims it too.
TEST_F(InstanceSurvival, TheGenerationOfASurvivingClientStaysUntilTheClientEnds) {
  auto launched = tamctl({"launch", "--game", "tamsel", "--profile", "main"});
  ASSERT_EQ(launched.exit_code, 0) << launched.out << launched.err;
  const auto launch = parsed(launched.out);
  const auto* pid = launch.find("pid");
  ASSERT_TRUE(pid && pid->if_number());
  client_pid_ = static_cast<int>(pid->if_number()->u);
  const std::string installs = root_ / "installs";
  const fs::path used = installs + "/tamsel/live/versions/" + text_of(launch, "version") + "/1";
  ASSERT_TRUE(fs::exists(used / "game.dat"));

  // An update was activated since: neither the record nor its journal
  // names the client's generation any more.
  const auto next = tamctl_test::place_fixture_generation(installs, "tamsel", "live", 2, {{"game.dat", "next"}}, 2);
  launcher_core::install::ActivationRecord record;
  record.active = next;
  record.generation = 2;
  tamctl_test::write_fixture_activation(installs, "tamsel", "live", record);
  fs::remove(installs + "/tamsel/live/activation.journal.json");

  auto restart_owner = [&] {
    for (const int owner : tamctl_test::owner_daemons_of(root_.path())) ::kill(owner, SIGKILL);
    ASSERT_TRUE(tamctl_test::eventually([&] { return tamctl_test::owner_daemons_of(root_.path()).empty(); }));
    ASSERT_EQ(tamctl({"list_instances"}).exit_code, 0);
  };
  restart_owner();
  EXPECT_TRUE(fs::exists(used / "game.dat")) << "reclaimed while its client runs";

  ::kill(client_pid_, SIGKILL);
  ASSERT_TRUE(tamctl_test::eventually(
      [&] { return tamctl({"list_instances"}).out.find(R"("status":"running")") == std::string::npos; }));
  restart_owner();
  EXPECT_FALSE(fs::exists(used));
  EXPECT_TRUE(fs::exists(tamctl_test::generation_path(installs, "tamsel", "live", next)));
}

}  // namespace
