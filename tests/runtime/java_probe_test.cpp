// The Java probe over fake `java` scripts (output on either stream, exit
// codes, the output budget, a child that never ends, a descendant holding
// the pipe, death by signal) and over Debian's real Java 17.
#include "runtime/java_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/fixed_environment.hpp"
#include "platform/testing/recording_spawner.hpp"
#include "runtime_fixture.hpp"
#include "support/real_services.hpp"

namespace {

namespace rt = launcher_core::runtime;
namespace fs = std::filesystem;
using runtime_test::write_file;

constexpr fs::perms kExecutable = fs::perms::owner_all;

// A `java` running `body` under /bin/sh.
std::string fake_java(const tamctl_test::TempDir& tmp, const std::string& body) {
  const std::string path = tmp / "bin/java";
  write_file(path, "#!/bin/sh\n" + body + "\n", kExecutable);
  return path;
}

// A probe whose child ends by itself, on real time: the deadline and the
// drain after the child's end are only bounds, reached when the test
// fails. (The group is gone by then, so the pipes end at once; but on a
// busy machine a reader thread may first run well after a short drain
// bound has passed, and read nothing.)
const rt::JavaProbeOptions kEndsByItself{
    .deadline = std::chrono::seconds{30}, .poll = std::chrono::milliseconds{5}, .settle = std::chrono::seconds{30}};
// A probe whose deadline passes on a manual clock, which names it.
const rt::JavaProbeOptions kQuick{.deadline = std::chrono::seconds{1},
                                  .poll = std::chrono::milliseconds{5},
                                  .settle = std::chrono::milliseconds{200}};

std::string smoke_said(const rt::RuntimeResult<std::string>& result) {
  if (!result) return result.error().display();
  return "banner " + std::to_string(result->size()) + " bytes: " + result->substr(0, 60);
}

// Gone from the process table, or about to be (reaped by whoever adopted it).
bool process_gone(const std::string& pid_file) {
  const std::string pid = tamctl_test::read_text(pid_file);
  if (pid.empty()) return false;
  return tamctl_test::eventually([&] {
    const std::string stat = tamctl_test::read_text("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  });
}

TEST(JavaProbe, FakeJavas) {
  const std::string banner = "openjdk version \\\"17.0.10\\\" 2024-01-16";
  const struct {
    std::string name;
    std::string body;
    std::string want;
    bool manual_time = false;  // the deadline passes on a manual clock
  } cases[] = {
      {"a banner on standard error", "echo \"" + banner + "\" >&2",
       "banner 37 bytes: openjdk version \"17.0.10\" 2024-01-16\n"},
      {"standard output first", "echo err >&2; echo out", "banner 8 bytes: out\nerr\n"},
      {"exit 1", "echo \"" + banner + "\" >&2; exit 1", "io error: runtime smoke exited with status exit code: 1"},
      {"death by signal", "kill -9 $$", "io error: runtime smoke exited with status signal: 9"},
      {"65,536 bytes in all", "head -c 32768 /dev/zero | tr '\\0' a; head -c 32768 /dev/zero | tr '\\0' b >&2",
       "banner 65536 bytes: " + std::string(60, 'a')},
      {"65,537 bytes in all", "head -c 32768 /dev/zero | tr '\\0' a; head -c 32769 /dev/zero | tr '\\0' b >&2",
       "io error: runtime smoke output exceeded the 65536 byte limit"},
      {"far more, then exit 0 at once", "head -c 1000000 /dev/zero",
       "io error: runtime smoke output exceeded the 65536 byte limit"},
      {"a child that never exits", "sleep 1000", "io error: runtime smoke timed out after 1 seconds", true},
      {"invalid UTF-8", "printf 'a\\377b' >&2",
       "banner 5 bytes: a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir tmp;
    platform::ManualClock clock;
    const auto services = c.manual_time ? tamctl_test::real_services_with(clock) : tamctl_test::real_services();
    EXPECT_EQ(smoke_said(rt::runtime_smoke(services, fake_java(tmp, c.body), c.manual_time ? kQuick : kEndsByItself)),
              c.want)
        << c.name;
  }
}

// Whatever the child started in its group ends with the probe: a child
// killed at the deadline, and a descendant that keeps the output pipe open
// after the child itself exited.
TEST(JavaProbe, NothingTheChildStartedSurvives) {
  {
    // The deadline passes on a manual clock, once the grandchild runs.
    tamctl_test::TempDir tmp;
    const std::string java = fake_java(tmp, "sleep 1000 & echo $! > " + (tmp / "grandchild") + "; wait");
    platform::ManualClock clock;
    clock.set_before_sleep([&] {
      EXPECT_TRUE(tamctl_test::eventually([&] { return !tamctl_test::read_text(tmp / "grandchild").empty(); }));
    });
    EXPECT_EQ(smoke_said(rt::runtime_smoke(tamctl_test::real_services_with(clock), java, kQuick)),
              "io error: runtime smoke timed out after 1 seconds");
    EXPECT_TRUE(process_gone(tmp / "grandchild"));
  }
  {
    tamctl_test::TempDir tmp;
    const std::string java =
        fake_java(tmp, "sleep 1000 & echo $! > " + (tmp / "grandchild") + "; echo 'openjdk version \"17.0.1\"'");
    auto probe = rt::run_java_probe(tamctl_test::real_services(), java, "system java", kEndsByItself);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->output, "openjdk version \"17.0.1\"\n");
    EXPECT_EQ(probe->exit, (platform::ChildExit{platform::ChildExit::Kind::exited, 0}));
    EXPECT_TRUE(process_gone(tmp / "grandchild"));
  }
}

// The probe starts its child through the services' spawner, exactly as
// the header says: the program, "-version", the services' environment,
// no standard input, both outputs piped. A start the system refuses is
// the probe's first failure.
TEST(JavaProbe, TheChildStartsThroughTheSpawnerOfTheServices) {
  platform::RecordingSpawner spawner;
  spawner.refuse(platform::io_message(platform::IoKind::permission_denied, "refused by the test"));
  const platform::Services real = tamctl_test::real_services();
  const platform::FixedEnvironment environment({{"PATH", "/opt/jdk/bin"}, {"LANG", "C"}});
  const platform::Services services{real.files, real.clock, real.processes, real.random, spawner, environment};
  auto probe = rt::run_java_probe(services, "/opt/jdk/bin/java", "system java", kEndsByItself);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().display(), "io error: system java failed to execute: refused by the test");
  const auto specs = spawner.specs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].program, "/opt/jdk/bin/java");
  EXPECT_EQ(specs[0].args, std::vector<std::string>{"-version"});
  EXPECT_EQ(specs[0].environment, environment.variables());
  EXPECT_EQ(specs[0].stdin_stream.kind, platform::ChildStream::Kind::null_device);
  EXPECT_EQ(specs[0].stdout_stream.kind, platform::ChildStream::Kind::pipe);
  EXPECT_EQ(specs[0].stderr_stream.kind, platform::ChildStream::Kind::pipe);
}

TEST(JavaProbe, APathThatNamesNoExecutable) {
  tamctl_test::TempDir tmp;
  auto probe = rt::run_java_probe(tamctl_test::real_services(), tmp / "missing/java", "system java", kEndsByItself);
  ASSERT_FALSE(probe);
  EXPECT_TRUE(probe.error().display().starts_with("io error: system java failed to execute: "))
      << probe.error().display();
}

TEST(JavaProbe, DebiansJava17) {
  auto banner = rt::runtime_smoke(tamctl_test::real_services(), "/usr/bin/java");
  ASSERT_TRUE(banner) << banner.error().display();
  auto version = rt::java_banner_version(*banner);
  ASSERT_TRUE(version) << *banner;
  EXPECT_TRUE(version->starts_with("17.")) << *version;
}

TEST(JavaProbe, BannerVersion) {
  const struct {
    std::string banner;
    std::optional<std::string> version;
    std::string first_line;
  } cases[] = {
      {"openjdk version \"17.0.10\" 2024-01-16\nOpenJDK Runtime", "17.0.10", "openjdk version \"17.0.10\" 2024-01-16"},
      {"java version \"1.8.0_392\"\r\nJava(TM)", "1.8.0_392", "java version \"1.8.0_392\""},
      {"openjdk version \"21-ea", "21-ea", "openjdk version \"21-ea"},
      {"openjdk 17.0.10", std::nullopt, "openjdk 17.0.10"},
      {"", std::nullopt, "<empty>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::java_banner_version(c.banner), c.version) << c.banner;
    EXPECT_EQ(rt::banner_first_line(c.banner), c.first_line) << c.banner;
  }
}

}  // namespace
