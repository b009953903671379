// Starting a program detached: what the child inherits, and what it does
// not. The child is a `sleep` with an argument no other process has, so the
// test can find it in /proc, look at it from outside (the child changes
// nothing about itself) and end it.
#include "platform/detached_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/current_process.hpp"
#include "platform/process_start.hpp"
#include "support/spawned_child.hpp"

namespace {

constexpr const char* kSleep = "/bin/sleep";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process whose arguments are exactly `args` (NUL-separated), or 0.
pid_t find_process(const std::vector<std::string>& args) {
  std::string wanted;
  for (const auto& a : args) wanted += a + '\0';
  DIR* proc = ::opendir("/proc");
  pid_t found = 0;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (read_file("/proc/" + name + "/cmdline") == wanted) found = static_cast<pid_t>(std::stol(name));
  }
  ::closedir(proc);
  return found;
}

// A line "Key:\tvalue" of /proc/<pid>/status.
std::string status_field(pid_t pid, const std::string& key) {
  std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + ":")) return line.substr(key.size() + 2);
  }
  return "";
}

// The session id: the sixth field of /proc/<pid>/stat, after the name in
// parentheses.
pid_t session_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t ppid = 0, pgrp = 0, session = 0;
  rest >> state >> ppid >> pgrp >> session;
  return session;
}

// Whether the process is inside its sleep: the system call it waits in
// (/proc/<pid>/syscall) is nanosleep or clock_nanosleep.
bool asleep(pid_t pid) {
  std::istringstream fields(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  fields >> number;
  return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

std::vector<std::string> descriptors_of(pid_t pid) {
  std::vector<std::string> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[256] = {};
    ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    fds.push_back(name + " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
  }
  ::closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST(DetachedProcess, TheChildGetsNullStdioItsOwnSessionAndNothingElse) {
  // What a client has set up by the time it starts an owner: SIGPIPE
  // ignored, and here also a blocked signal and a descriptor without
  // close-on-exec that a careless library might leave.
  ASSERT_TRUE(platform::ignore_broken_pipe_signal());
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previous), 0);
  const int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);

  const std::vector<std::string> args{"3600." + std::to_string(::getpid())};
  auto started = platform::spawn_detached_process(kSleep, args);
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(started) << started.error().message();

  pid_t child = 0;
  ASSERT_TRUE(tamctl_test::eventually([&] { return (child = find_process({kSleep, args[0]})) != 0; }));
  EXPECT_EQ(session_of(child), child);
  // While the dynamic loader maps the child's libraries it holds each one
  // open for a moment, so the descriptors are looked at once the child
  // sleeps; a descriptor of ours would still be there.
  ASSERT_TRUE(tamctl_test::eventually([&] { return asleep(child); }));
  EXPECT_EQ(descriptors_of(child), (std::vector<std::string>{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"}));
  // SIGPIPE is back at its default, and no signal is blocked. (Signals
  // this test's own parent ignored stay ignored; only SIGPIPE is ours.)
  const std::uint64_t ignored = std::stoull(status_field(child, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGPIPE - 1)), 0u) << status_field(child, "SigIgn");
  EXPECT_EQ(status_field(child, "SigBlk"), "0000000000000000");

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(DetachedProcess, TheChildGetsOurEnvironmentWithTheChangesApplied) {
  ::setenv("TAMCTL_SPAWN_REMOVED", "gone", 1);
  ::setenv("TAMCTL_SPAWN_KEPT", "kept", 1);
  const std::vector<std::string> args{"3601." + std::to_string(::getpid())};
  auto started = platform::spawn_detached_process(
      kSleep, args, {{"TAMCTL_SPAWN_SET", "yes"}, {"TAMCTL_SPAWN_REMOVED", std::nullopt}});
  ::unsetenv("TAMCTL_SPAWN_REMOVED");
  ::unsetenv("TAMCTL_SPAWN_KEPT");
  ASSERT_TRUE(started) << started.error().message();

  pid_t child = 0;
  ASSERT_TRUE(tamctl_test::eventually([&] { return (child = find_process({kSleep, args[0]})) != 0; }));
  std::vector<std::string> ours;
  std::istringstream entries(read_file("/proc/" + std::to_string(child) + "/environ"));
  for (std::string entry; std::getline(entries, entry, '\0');) {
    if (entry.starts_with("TAMCTL_SPAWN_")) ours.push_back(entry);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"TAMCTL_SPAWN_KEPT=kept", "TAMCTL_SPAWN_SET=yes"}));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(DetachedProcess, AMissingProgramStartsNothing) {
  auto started = platform::spawn_detached_process("/nonexistent/tamctl", {"--daemon"});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().not_found());
  EXPECT_EQ(started.error().message(), "spawn /nonexistent/tamctl: No such file or directory");
}

TEST(DetachedProcess, TheRunningExecutableIsFound) {
  auto path = platform::current_executable_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(path->ends_with("/platform_tests")) << *path;
  EXPECT_EQ(platform::current_process_id(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
