// `tamctl --dev --root R launch` end to end with the system Java: the real
// binary starts an owner, which starts a real Java client compiled here,
// waits for its acknowledgement and answers; the instance is listed and
// stopped, and a subscriber sees it start and end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "support/launchable_channel.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tamctl_test::run_tamctl;
using tamctl_test::RunResult;

// Bounds, never waits: each ends as soon as its condition holds.
constexpr auto kLaunchLineLimit = 30s;

// The next line of `fd` that holds `needle`; "" when none came.
std::string launch_line_with(int fd, std::string& buffer, const std::string& needle) {
  for (std::string line = tamctl_test::read_line(fd, buffer, kLaunchLineLimit); !line.empty();
       line = tamctl_test::read_line(fd, buffer, kLaunchLineLimit)) {
    if (line.find(needle) != std::string::npos) return line;
  }
  return {};
}

std::string json_field(const std::string& json, const std::string& key) {
  std::smatch m;
  const std::regex pattern("\"" + key + R"re("\s*:\s*"?([^",}]*))re");
  return std::regex_search(json, m, pattern) ? m[1].str() : std::string();
}

// The test client's JAR, built with the JDK's own tools.
std::string build_client(const tamctl_test::TempDir& dir) {
  const std::string classes = dir / "classes";
  fs::create_directories(classes);
  const std::string source = std::string(TAMCTL_LAUNCH_CLIENT) + "/net/openplay/client/OpenPlay.java";
  if (tamctl_test::run_to_exit({"javac", "-d", classes, source}) != 0) return {};
  if (tamctl_test::run_to_exit({"jar", "cf", dir / "client.jar", "-C", classes, "."}) != 0) return {};
  return tamctl_test::read_text(dir / "client.jar");
}

// The owner this test's commands start, and the client it launched, ended
// with the test whatever happened; the client only while its pid still
// names the test client.
struct OwnerRoot {
  tamctl_test::TempDir root;
  int client = 0;
  ~OwnerRoot() {
    if (client > 1 &&
        tamctl_test::read_text("/proc/" + std::to_string(client) + "/cmdline").find("net.openplay.client.OpenPlay") !=
            std::string::npos) {
      ::kill(client, SIGKILL);
    }
    tamctl_test::stop_owner_daemons(root.path());
  }
};

TEST(LaunchCommand, ADevLaunchWithTheSystemJavaRunsIsListedAndStops) {
  tamctl_test::TempDir build;
  const std::string jar = build_client(build);
  ASSERT_FALSE(jar.empty()) << "javac or jar failed";
  OwnerRoot owner;
  const std::string root = owner.root.path();
  tamctl_test::LaunchableBundle bundle;
  bundle.files = {{"client.jar", jar}};
  const auto active = tamctl_test::place_launchable_generation(root + "/installs", "tamsel", "live", bundle);
  const tamctl_test::RunOptions options{{{"TAMSEL_DEV_SYSTEM_JAVA", "1"}}, std::nullopt, std::nullopt};

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  tamctl_test::TamctlProcess subscriber({"--dev", "--root", root, "subscribe"},
                                        tamctl_test::TamctlProcess::Streams{fds[1], -1}, options);
  ::close(fds[1]);
  std::string pending;
  ASSERT_FALSE(tamctl_test::read_line(fds[0], pending, kLaunchLineLimit).empty())
      << "subscribe printed no acknowledgement";

  const RunResult launched =
      run_tamctl({"--dev", "--root", root, "launch", "--game", "tamsel", "--", "--hello"}, options);
  ASSERT_EQ(launched.exit_code, 0) << launched.err;
  const std::string id = json_field(launched.out, "instance_id");
  const std::string pid = json_field(launched.out, "pid");
  ASSERT_TRUE(id.starts_with("inst-")) << launched.out;
  owner.client = std::stoi(pid);
  const std::regex response(R"re(\{"instance_id":"inst-[0-9a-f-]{36}","game":"tamsel","channel":"live",)re"
                            R"re("profile":"default","pid":\d+,"version":"([0-9a-f]{64})","started_at":\d+\}\n)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(launched.out, m, response)) << launched.out;
  EXPECT_EQ(m[1].str(), active.digest);

  const std::string started = launch_line_with(fds[0], pending, "InstanceStarted");
  EXPECT_NE(started.find(R"("instance_id":")" + id +
                         R"(","game":"tamsel","channel":"live","profile":"default","pid":)" + pid),
            std::string::npos)
      << started;
  EXPECT_NE(tamctl_test::read_text(root + "/tamsel-live/logs/client.log").find("test client ready: --hello"),
            std::string::npos);

  const RunResult listed = run_tamctl({"--dev", "--root", root, "list_instances"}, options);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, R"({"instances":[{"instance_id":")" + id +
                            R"(","game":"tamsel","channel":"live","profile":"default","pid":)" + pid +
                            R"(,"status":"running","version_digest":")" + active.digest + "\"}]}\n");

  const RunResult stopped = run_tamctl({"--dev", "--root", root, "stop_instance", id}, options);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_NE(stopped.out.find(R"("stopped":true)"), std::string::npos) << stopped.out;
  const std::string ended = launch_line_with(fds[0], pending, id);
  ::close(fds[0]);
  EXPECT_NE(ended.find("InstanceStopped"), std::string::npos) << ended;
  ::kill(subscriber.pid(), SIGTERM);
  (void)subscriber.wait();
}

}  // namespace
