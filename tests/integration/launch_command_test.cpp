// `tamctl --dev --root R launch` end to end with the system Java: the real
// binary starts an owner, which starts a real Java client compiled here,
// waits for its acknowledgement and answers; the instance is listed and
// stopped, and a subscriber sees it start and end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "integration/launch_client_jar.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tamctl_test::run_tamctl;
using tamctl_test::RunResult;

// Bounds, never waits: each ends as soon as its condition holds.
constexpr auto kLaunchLineLimit = 30s;

std::string json_field(const std::string& json, const std::string& key) {
  std::smatch m;
  const std::regex pattern("\"" + key + R"re("\s*:\s*"?([^",}]*))re");
  return std::regex_search(json, m, pattern) ? m[1].str() : std::string();
}

// `tamctl subscribe` over the test's root, read line by line.
class Subscriber {
 public:
  Subscriber(const std::string& root, const tamctl_test::RunOptions& options) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    process_ =
        std::make_unique<tamctl_test::TamctlProcess>(std::vector<std::string>{"--dev", "--root", root, "subscribe"},
                                                     tamctl_test::TamctlProcess::Streams{fds[1], -1}, options);
    ::close(fds[1]);
    fd_ = fds[0];
    acknowledged_ = !tamctl_test::read_line(fd_, pending_, kLaunchLineLimit).empty();
  }
  ~Subscriber() {
    if (fd_ >= 0) ::close(fd_);
    if (process_) {
      ::kill(process_->pid(), SIGTERM);
      (void)process_->wait();
    }
  }
  [[nodiscard]] bool acknowledged() const { return acknowledged_; }

  // The next line that holds `needle`; "" when none came.
  std::string line_with(const std::string& needle) {
    for (std::string line = tamctl_test::read_line(fd_, pending_, kLaunchLineLimit); !line.empty();
         line = tamctl_test::read_line(fd_, pending_, kLaunchLineLimit)) {
      if (line.find(needle) != std::string::npos) return line;
    }
    return {};
  }

 private:
  std::unique_ptr<tamctl_test::TamctlProcess> process_;
  int fd_ = -1;
  std::string pending_;
  bool acknowledged_ = false;
};

// A data root whose tamsel/live holds the test client, the owner its
// commands start, and the clients it launched, all ended with the test; a
// client only while its pid still names the test client.
class LaunchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto active = tamctl_test::place_launch_client(build_, root() + "/installs");
    ASSERT_TRUE(active) << "javac or jar failed";
    active_ = *active;
  }
  void TearDown() override {
    for (int client : clients_) {
      if (tamctl_test::is_launch_client(client)) ::kill(client, SIGKILL);
    }
    tamctl_test::stop_owner_daemons(root());
  }

  std::string root() const { return root_.path(); }

  RunResult tamctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dev", "--root", root()});
    return run_tamctl(args, options_);
  }

  // Launches the test client with `client_args`; its response, the client
  // remembered for the clean-up.
  RunResult launch(std::vector<std::string> client_args) {
    std::vector<std::string> args{"launch", "--game", "tamsel", "--"};
    args.insert(args.end(), client_args.begin(), client_args.end());
    RunResult launched = tamctl(args);
    if (const std::string pid = json_field(launched.out, "pid"); !pid.empty()) clients_.push_back(std::stoi(pid));
    return launched;
  }

  tamctl_test::TempDir build_;
  tamctl_test::TempDir root_;
  tamctl_test::RunOptions options_{{{"TAMSEL_DEV_SYSTEM_JAVA", "1"}}, std::nullopt, std::nullopt};
  launcher_core::install::GenerationRef active_;
  std::vector<int> clients_;
};

const std::regex kResponse(R"re(\{"instance_id":"inst-[0-9a-f-]{36}","game":"tamsel","channel":"live",)re"
                           R"re("profile":"default","pid":\d+,"version":"([0-9a-f]{64})","started_at":\d+\}\n)re");
// A launch right after another may find the profile still leased to the
// one that just ended, and take the next free slot.
const std::regex kResponseInAnySlot(R"re(\{"instance_id":"inst-[0-9a-f-]{36}","game":"tamsel","channel":"live",)re"
                                    R"re("profile":"default(-\d+)?","pid":\d+,"version":"[0-9a-f]{64}",)re"
                                    R"re("started_at":\d+\}\n)re");

TEST_F(LaunchCommand, ADevLaunchWithTheSystemJavaRunsIsListedAndStops) {
  Subscriber subscriber(root(), options_);
  ASSERT_TRUE(subscriber.acknowledged()) << "subscribe printed no acknowledgement";

  const RunResult launched = launch({"--hello"});
  ASSERT_EQ(launched.exit_code, 0) << launched.err;
  const std::string id = json_field(launched.out, "instance_id");
  const std::string pid = json_field(launched.out, "pid");
  ASSERT_TRUE(id.starts_with("inst-")) << launched.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(launched.out, m, kResponse)) << launched.out;
  EXPECT_EQ(m[1].str(), active_.digest);

  const std::string started = subscriber.line_with("InstanceStarted");
  EXPECT_NE(started.find(R"("instance_id":")" + id +
                         R"(","game":"tamsel","channel":"live","profile":"default","pid":)" + pid),
            std::string::npos)
      << started;
  EXPECT_NE(tamctl_test::read_text(root() + "/tamsel-live/logs/client.log").find("test client ready: --hello"),
            std::string::npos);

  const RunResult listed = tamctl({"list_instances"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, R"({"instances":[{"instance_id":")" + id +
                            R"(","game":"tamsel","channel":"live","profile":"default","pid":)" + pid +
                            R"(,"status":"running","version_digest":")" + active_.digest + "\"}]}\n");

  const RunResult stopped = tamctl({"stop_instance", id});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_NE(stopped.out.find(R"("stopped":true)"), std::string::npos) << stopped.out;
  const std::string ended = subscriber.line_with(id);
  EXPECT_NE(ended.find("InstanceStopped"), std::string::npos) << ended;
  // The retired instance keeps its record, not its acknowledgement folder.
  EXPECT_TRUE(fs::exists(root() + "/instances/" + id + ".json"));
  EXPECT_FALSE(fs::exists(root() + "/instances/" + id + ".ack"));
}

// The close request reaches two clients that are still closing (saving,
// say) when the owner's grace of 5 s has passed: the stop forces nothing
// and says so. One closes in its own time, which is a stop (the JVM's 143
// after SIGTERM), not a crash; the other is ended by a forced stop.
TEST_F(LaunchCommand, AGracefulStopOfAClientStillClosingForcesNothing) {
  Subscriber subscriber(root(), options_);
  ASSERT_TRUE(subscriber.acknowledged()) << "subscribe printed no acknowledgement";
  // The launch answers once the client acknowledged, after its closing
  // work was set up.
  const RunResult slow = launch({"--close-after-ms=120000"});
  ASSERT_EQ(slow.exit_code, 0) << slow.err;
  const RunResult late = launch({"--close-after-ms=6500"});
  ASSERT_EQ(late.exit_code, 0) << late.err;
  const std::string slow_id = json_field(slow.out, "instance_id");
  const std::string late_id = json_field(late.out, "instance_id");
  const int slow_pid = std::stoi(json_field(slow.out, "pid"));

  RunResult declined[2];
  {
    std::jthread first([&] { declined[0] = tamctl({"stop_instance", slow_id}); });
    std::jthread second([&] { declined[1] = tamctl({"stop_instance", late_id}); });
  }
  EXPECT_EQ(declined[0].out, R"({"instance_id":")" + slow_id + R"(","stopped":false,"exit_code":null})" + "\n")
      << declined[0].err;
  EXPECT_EQ(declined[1].out, R"({"instance_id":")" + late_id + R"(","stopped":false,"exit_code":null})" + "\n")
      << declined[1].err;
  EXPECT_TRUE(tamctl_test::is_launch_client(slow_pid));
  const std::string listed = tamctl({"list_instances"}).out;
  EXPECT_NE(listed.find(slow_id + R"(","game":"tamsel","channel":"live","profile":"default","pid":)" +
                        std::to_string(slow_pid) + R"(,"status":"running")"),
            std::string::npos)
      << listed;

  const RunResult forced = tamctl({"stop_instance", slow_id, "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, R"({"instance_id":")" + slow_id + R"(","stopped":true,"exit_code":1})" + "\n");
  std::string ends;
  // The two ends, whatever their kind: only they carry an exit code.
  for (int i = 0; i < 2; ++i) ends += subscriber.line_with(R"("exit_code":)") + "\n";
  EXPECT_NE(ends.find(R"("instance_id":")" + slow_id + R"(","exit_code":1)"), std::string::npos) << ends;
  EXPECT_NE(ends.find(R"("instance_id":")" + late_id + R"(","exit_code":143)"), std::string::npos) << ends;
  const std::string after = tamctl({"list_instances"}).out;
  EXPECT_EQ(after.find("crashed"), std::string::npos) << after;
}

// A client that acknowledges and exits at once has launched: every launch
// answers so, each instance ends "stopped", and no acknowledgement folder
// is left behind.
TEST_F(LaunchCommand, AClientThatAcknowledgesAndExitsAtOnceLaunchesEveryTime) {
  constexpr int kLaunches = 5;
  for (int i = 0; i < kLaunches; ++i) {
    SCOPED_TRACE(i);
    const RunResult launched = launch({"--exit-after-ack"});
    EXPECT_EQ(launched.exit_code, 0) << launched.err;
    EXPECT_TRUE(std::regex_match(launched.out, kResponseInAnySlot)) << launched.out;
  }
  auto count = [](const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  std::string listed;
  EXPECT_TRUE(tamctl_test::eventually([&] {
    listed = tamctl({"list_instances"}).out;
    return count(listed, R"("status":"stopped")") == kLaunches;
  })) << listed;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root() + "/instances")) {
    if (entry.path().extension() == ".ack") left.push_back(entry.path().filename());
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
