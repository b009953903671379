// A game client outlives its owner: the test client, launched through the
// real binary in dev mode with the system Java, the owner daemon killed
// with SIGKILL, a new one started by the next command. The new owner lists
// the client and publishes its end: a crash when it is killed from outside,
// a stop when it was asked for one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "integration/launch_client_jar.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "json/json.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamctl_test::read_line;
using tamctl_test::run_tamctl;
using tamctl_test::TamctlProcess;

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
  void SetUp() override {
    ASSERT_TRUE(tamctl_test::place_launch_client(build_, root_ / "installs")) << "javac or jar failed";
    options_.env = {{"TAMSEL_DEV_SYSTEM_JAVA", "1"}};
  }
  void TearDown() override {
    if (tamctl_test::is_launch_client(client_pid_)) ::kill(client_pid_, SIGKILL);
    tamctl_test::stop_owner_daemons(root_.path());
  }

  tamctl_test::RunResult tamctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dev", "--json", "--root", root_.path()});
    return run_tamctl(args, options_);
  }

  // Launches the client, kills its owner with SIGKILL and has the next
  // command start another, which must list the client as running; the
  // instance id.
  std::string orphan_a_client() {
    auto launched = tamctl({"launch", "--game", "tamsel", "--profile", "main"});
    EXPECT_EQ(launched.exit_code, 0) << launched.out << launched.err;
    const auto launch = parsed(launched.out);
    const std::string id = text_of(launch, "instance_id");
    const auto* pid = launch.find("pid");
    if (!pid || !pid->if_number()) {
      ADD_FAILURE() << launched.out;
      return id;
    }
    client_pid_ = static_cast<int>(pid->if_number()->u);
    const std::string running_line =
        R"({"instances":[{"instance_id":")" + id + R"(","game":"tamsel","channel":"live","profile":"main","pid":)" +
        std::to_string(client_pid_) + R"(,"status":"running","version_digest":")" + text_of(launch, "version") +
        R"("}]})"
        "\n";
    EXPECT_EQ(tamctl({"list_instances"}).out, running_line);

    const auto owners = tamctl_test::owner_daemons_of(root_.path());
    EXPECT_EQ(owners.size(), 1u);
    for (int owner : owners) ::kill(owner, SIGKILL);
    EXPECT_TRUE(tamctl_test::eventually([&] { return tamctl_test::owner_daemons_of(root_.path()).empty(); }));
    EXPECT_TRUE(tamctl_test::is_launch_client(client_pid_)) << "the client did not outlive its owner";

    // The next command starts a new owner, which finds the client again.
    EXPECT_EQ(tamctl({"list_instances"}).out, running_line);
    const auto successors = tamctl_test::owner_daemons_of(root_.path());
    EXPECT_EQ(successors.size(), 1u);
    EXPECT_NE(successors, owners);
    return id;
  }

  // Subscribes, runs `act`, and returns the first event line that names
  // `id`; "" when none came.
  template <class Act>
  std::string end_event_of(const std::string& id, Act act) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    TamctlProcess subscriber({"--dev", "--root", root_.path(), "subscribe"}, TamctlProcess::Streams{fds[1], -1},
                             options_);
    ::close(fds[1]);
    std::string pending;
    EXPECT_FALSE(read_line(fds[0], pending).empty()) << "subscribe printed no acknowledgement";
    act();
    std::string ended;
    for (std::string line = read_line(fds[0], pending); !line.empty(); line = read_line(fds[0], pending)) {
      if (line.find(id) != std::string::npos) {
        ended = line;
        break;
      }
    }
    ::close(fds[0]);
    ::kill(subscriber.pid(), SIGTERM);
    (void)subscriber.wait();
    return ended;
  }

  std::string record_of(const std::string& id) { return tamctl_test::read_text(root_ / ("instances/" + id + ".json")); }

  tamctl_test::TempDir build_;
  tamctl_test::TempDir root_;
  tamctl_test::RunOptions options_;
  int client_pid_ = 0;
};

// Killed from outside, the adopted client has crashed as far as anyone can
// tell; its exit code is unknown, so it is never counted toward a crash
// loop.
TEST_F(InstanceSurvival, TheNextOwnerReportsAClientKilledFromOutsideAsCrashed) {
  const std::string id = orphan_a_client();
  ASSERT_FALSE(HasFailure());
  const std::string ended = end_event_of(id, [&] { ::kill(client_pid_, SIGKILL); });
  EXPECT_NE(ended.find(R"("InstanceCrashed")"), std::string::npos) << ended;
  EXPECT_NE(ended.find(R"("exit_code":null)"), std::string::npos) << ended;
  EXPECT_NE(ended.find(R"("log_tail":"")"), std::string::npos) << ended;

  auto listed = tamctl({"list_instances"});
  EXPECT_NE(listed.out.find(R"("status":"crashed")"), std::string::npos) << listed.out;
  EXPECT_EQ(tamctl({"stop_instance", id}).out, R"({"instance_id":")" + id +
                                                   R"(","stopped":true,"exit_code":null})"
                                                   "\n");
  EXPECT_NE(record_of(id).find(R"("status": "crashed")"), std::string::npos) << record_of(id);
  EXPECT_FALSE(fs::exists(root_ / ("instances/" + id + ".ack")));
  const std::string activation = tamctl_test::read_text(root_ / "installs/tamsel/live/activation.json");
  EXPECT_EQ(activation.find(R"("crashes")"), std::string::npos) << activation;
}

TEST_F(InstanceSurvival, TheNextOwnerStopsTheAdoptedClientWhenAsked) {
  const std::string id = orphan_a_client();
  ASSERT_FALSE(HasFailure());
  std::string answer;
  const std::string ended = end_event_of(id, [&] { answer = tamctl({"stop_instance", id}).out; });
  EXPECT_EQ(answer, R"({"instance_id":")" + id + R"(","stopped":true,"exit_code":null})" + "\n");
  EXPECT_NE(ended.find(R"("InstanceStopped")"), std::string::npos) << ended;
  EXPECT_NE(ended.find(R"("exit_code":null)"), std::string::npos) << ended;
  EXPECT_FALSE(tamctl_test::is_launch_client(client_pid_));
  EXPECT_NE(tamctl({"list_instances"}).out.find(R"("status":"stopped")"), std::string::npos);
  EXPECT_NE(record_of(id).find(R"("status": "stopped")"), std::string::npos) << record_of(id);
  EXPECT_FALSE(fs::exists(root_ / ("instances/" + id + ".ack")));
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
  ASSERT_TRUE(fs::exists(used / "client.jar"));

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
  EXPECT_TRUE(fs::exists(used / "client.jar")) << "reclaimed while its client runs";

  ::kill(client_pid_, SIGKILL);
  ASSERT_TRUE(tamctl_test::eventually(
      [&] { return tamctl({"list_instances"}).out.find(R"("status":"running")") == std::string::npos; }));
  restart_owner();
  EXPECT_FALSE(fs::exists(used));
  EXPECT_TRUE(fs::exists(tamctl_test::generation_path(installs, "tamsel", "live", next)));
}

}  // namespace
