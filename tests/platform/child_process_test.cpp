// Children with pipes, a deadline and a group of their own. The children are
// small /bin/sh scripts: the facility itself never runs a shell, the tests
// use one as the program under supervision.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process_control.hpp"
#include "platform/process_identity.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::ChildExit;
using platform::ChildStream;
using platform::RunStop;

// Runs the script with /bin/sh -c under an environment that holds only PATH, and pipes standard
// output and error so that run_child captures both; standard input keeps the spec's default. Tests
// that need a file stream, a stdin pipe or a working directory change the returned spec before
// using it.
platform::ChildSpec shell(const std::string& script) {
  platform::ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.environment = {{"PATH", "/usr/bin:/bin"}};
  spec.stdout_stream = ChildStream::pipe();
  spec.stderr_stream = ChildStream::pipe();
  return spec;
}

// Alive and not a zombie: whoever inherits a killed grandchild may be slow
// to reap it, or never do.
bool process_exists(pid_t pid) {
  // Only the alive answer counts, so a zombie or a pid the probe cannot find both read as gone;
  // the pid is widened to the probe's unsigned 32-bit form first.
  return platform::system_process_probe().liveness(static_cast<std::uint32_t>(pid)) == platform::ProcessLiveness::alive;
}

// Waits (bounded) until `pid` is gone: a killed process needs a moment to be
// reaped by whoever inherited it.
bool gone_soon(pid_t pid) {
  // A false result means the pid still looked alive each time eventually checked it, up to its
  // bound.
  return tamctl_test::eventually([pid] { return !process_exists(pid); });
}

// A normal exit with status 0, the end every finished run here expects unless a case says
// otherwise.
const ChildExit exited0{ChildExit::Kind::exited, 0};

// In the kill cases the shell signals its own pid ($$), so the report is the signal number itself,
// not the 128 plus n exit status a parent shell would print. No limit is set, so stopped_by stays
// none in every case.
TEST(RunChild, ReportsHowTheChildEnded) {
  const struct {
    const char* script;
    ChildExit exit;
    const char* out;
    const char* err;
  } cases[] = {
      {"echo hello", exited0, "hello\n", ""},
      {"echo oops >&2; exit 3", {ChildExit::Kind::exited, 3}, "", "oops\n"},
      {"exit 255", {ChildExit::Kind::exited, 255}, "", ""},
      {"kill -TERM $$", {ChildExit::Kind::signalled, SIGTERM}, "", ""},
      {"kill -KILL $$", {ChildExit::Kind::signalled, SIGKILL}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = platform::run_child(shell(c.script));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit, c.exit);
    EXPECT_EQ(run->stopped_by, RunStop::none);
    EXPECT_EQ(run->out.bytes, c.out);
    EXPECT_EQ(run->err.bytes, c.err);
  }
}

// Only SIGTERM counts, either as the signal itself or as exit status 128 + 15 = 143 from a handler
// that exits. A plain exit 15, SIGKILL, a clean exit and 128 + 9 = 137 all report false.
TEST(ChildExit, EndedByTheTerminationRequestItselfOrAsAHandlerReportsIt) {
  const struct {
    ChildExit exit;
    bool by_request;
  } cases[] = {
      {{ChildExit::Kind::signalled, SIGTERM}, true},
      {{ChildExit::Kind::exited, 128 + SIGTERM}, true},
      {{ChildExit::Kind::signalled, SIGKILL}, false},
      {{ChildExit::Kind::exited, SIGTERM}, false},
      {exited0, false},
      {{ChildExit::Kind::exited, 128 + SIGKILL}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ended_by_termination_request(c.exit), c.by_request)
        << static_cast<int>(c.exit.kind) << " " << c.exit.code;
  }
}

// The cap is 65,536 bytes. With keep_reading the child runs to its end whatever it writes and only
// the capture is cut. With stop, exactly the cap is still no stop; one byte more (65,537) gives
// output_limit and a child killed by SIGKILL.
TEST(RunChild, CapsEachStreamAtItsLimit) {
  constexpr std::size_t cap = 65'536;
  const struct {
    std::size_t bytes;
    platform::ChildRunLimits::OverCap over_cap;
    RunStop stopped_by;
  } cases[] = {
      {cap, platform::ChildRunLimits::OverCap::keep_reading, RunStop::none},
      {cap + 1, platform::ChildRunLimits::OverCap::keep_reading, RunStop::none},
      {cap, platform::ChildRunLimits::OverCap::stop, RunStop::none},
      {cap + 1, platform::ChildRunLimits::OverCap::stop, RunStop::output_limit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    platform::ChildRunLimits limits;
    limits.stdout_cap = cap;
    limits.over_cap = c.over_cap;
    // The child sleeps after writing, so a stop is what ends it early.
    const std::string sleep_after = c.stopped_by == RunStop::output_limit ? "; sleep 100" : "";
    // For the stopping case the script is "head -c 65537 /dev/zero; sleep 100", so without the
    // stop the run would last about a hundred seconds.
    auto run = platform::run_child(shell("head -c " + std::to_string(c.bytes) + " /dev/zero" + sleep_after), limits);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->stopped_by, c.stopped_by);
    // The capture holds min(bytes, cap) zero bytes, and over_cap reports true only when more than
    // the cap was written.
    EXPECT_EQ(run->out.bytes, std::string(std::min(c.bytes, cap), '\0'));
    EXPECT_EQ(run->out.over_cap(cap), c.bytes > cap);
    // total is checked only for a run that finished by itself; after a stop no total is asserted.
    if (c.stopped_by == RunStop::none) {
      EXPECT_EQ(run->out.total, c.bytes);
      EXPECT_EQ(run->exit, exited0);
    } else {
      EXPECT_EQ(run->exit, (ChildExit{ChildExit::Kind::signalled, SIGKILL}));
    }
  }
}

// Each stream writes 3,000,000 bytes against a 10-byte cap. The child can only reach exit 0 if
// both pipes keep being drained past the cap, since a full pipe would block its writes; total
// still counts every byte written.
TEST(RunChild, AFloodPastTheCapNeitherBlocksNorGrowsTheCapture) {
  platform::ChildRunLimits limits;
  limits.stdout_cap = 10;
  limits.stderr_cap = 10;
  auto run = platform::run_child(shell("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"), limits);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit, exited0);
  EXPECT_EQ(run->out.bytes.size(), 10u);
  EXPECT_EQ(run->out.total, 3'000'000u);
  EXPECT_EQ(run->err.total, 3'000'000u);
}

// The deadline of 200 ms ends a script whose foreground sleep would last 100 s. The run reports
// the deadline and a SIGKILL, and the background sleep in the same group must also be gone.
TEST(RunChild, TheDeadlineKillsTheWholeGroup) {
  platform::ChildRunLimits limits;
  limits.deadline = 200ms;
  // The grandchild's pid comes first on standard output.
  auto run = platform::run_child(shell("sleep 100 & echo $!; sleep 100"), limits);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->stopped_by, RunStop::deadline);
  EXPECT_EQ(run->exit, (ChildExit{ChildExit::Kind::signalled, SIGKILL}));
  // stoi reads the leading digits and stops at the newline echo added.
  const pid_t grandchild = std::stoi(run->out.bytes);
  EXPECT_TRUE(gone_soon(grandchild));
}

// The shell exits with 4 at once while its background sleep stays in its group; once the run
// returns, that leftover must be gone too. settle is shortened to 50 ms.
TEST(RunChild, WhatTheChildLeftInItsGroupEndsWithTheRun) {
  platform::ChildRunLimits limits;
  limits.settle = 50ms;
  auto run = platform::run_child(shell("sleep 100 & echo $!; exit 4"), limits);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit, (ChildExit{ChildExit::Kind::exited, 4}));
  EXPECT_TRUE(gone_soon(std::stoi(run->out.bytes)));
}

// setsid takes the grandchild out of the child's group, so a signal to the group cannot reach it,
// and it keeps the inherited stdout pipe open, so end of file never comes. The 30 s check is far
// below both the 60 s deadline and the 100 s sleep, which shows the 100 ms settle bound ended the
// wait; the test kills the grandchild itself at the end.
TEST(RunChild, AGrandchildHoldingThePipeDoesNotHoldTheRunPastTheSettleBound) {
  platform::ChildRunLimits limits;
  limits.deadline = 60s;
  limits.settle = 100ms;
  // The grandchild leaves the group (a session of its own), keeps standard
  // output open and sleeps: only the settle bound ends the run.
  const auto start = std::chrono::steady_clock::now();
  auto run = platform::run_child(shell("setsid sleep 100 & echo $!; exit 0"), limits);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(run->exit, exited0);
  EXPECT_EQ(run->stopped_by, RunStop::none);
  const pid_t grandchild = std::stoi(run->out.bytes);
  EXPECT_TRUE(process_exists(grandchild));
  ::kill(grandchild, SIGKILL);
}

// The variable set in this process must not reach the child, and the given pairs come out in their
// given order (B before A), with a space and an empty value passed as they are. unsetenv runs
// before any assertion, so a failed check still leaves the environment restored.
TEST(RunChild, TheEnvironmentIsExactlyTheOneGiven) {
  ::setenv("TAMCTL_TEST_PARENT_ONLY", "leak", 1);
  platform::ChildSpec spec;
  spec.program = "/usr/bin/env";
  spec.environment = {{"B", "x y"}, {"A", "1"}, {"EMPTY", ""}};
  spec.stdout_stream = ChildStream::pipe();
  auto run = platform::run_child(spec);
  ::unsetenv("TAMCTL_TEST_PARENT_ONLY");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->out.bytes, "B=x y\nA=1\nEMPTY=\n");
}

// Both runs happen while these changes are in force; the old handler, mask and descriptor are
// restored before their results are examined.
TEST(RunChild, TheChildStartsClean) {
  // This process ignores SIGPIPE, blocks SIGUSR1 and holds a descriptor that
  // is not close-on-exec; the child sees none of it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(leaked, 2);

  // grep reads its own status: it is the child itself, with nothing between.
  platform::ChildSpec status;
  status.program = "/bin/grep";
  // grep is started directly, so /proc/self/status is its own; the pattern keeps the SigBlk line
  // and then the SigIgn line, the order the two getline calls expect.
  status.args = {"-E", "^(SigIgn|SigBlk)", "/proc/self/status"};
  status.stdout_stream = ChildStream::pipe();
  // In the second script $$ is the shell's own pid, so the test asks whether the descriptor number
  // held here also exists in the shell's descriptor table.
  auto run = platform::run_child(status);
  auto fd_run =
      platform::run_child(shell("test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo inherited || echo closed"));
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(run) << run.error().message();
  // SigBlk and SigIgn, hexadecimal masks. Only the
  // 31 standard signals are looked at: the C library keeps two real-time
  // signals of its own ignored in every child it starts.
  std::istringstream lines(run->out.bytes);
  std::string blocked, ignored;
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  ASSERT_TRUE(ignored.starts_with("SigIgn:\t")) << ignored;
  // substr(8) skips the eight characters "SigIgn:" and the tab; bit n−1 stands for signal n, so
  // the mask 0x7fffffff covers signals 1 to 31, SIGPIPE (13) among them.
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
  ASSERT_TRUE(fd_run) << fd_run.error().message();
  EXPECT_EQ(fd_run->out.bytes, "closed\n");
}

// Standard output still goes to the pipe from shell(); pwd prints the working directory and cat
// copies the input file. The error file the run creates is expected to carry owner read and write
// only.
TEST(RunChild, WorkingDirectoryAndFileStreams) {
  tamctl_test::TempDir dir;
  const std::string root = dir.path();
  std::ofstream(root + "/in.txt") << "from a file\n";
  platform::ChildSpec spec = shell("pwd; cat; echo to-err >&2");
  spec.working_directory = root;
  spec.stdin_stream = ChildStream::file(root + "/in.txt");
  spec.stderr_stream = ChildStream::file(root + "/err.txt");
  auto run = platform::run_child(spec);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->out.bytes, root + "\nfrom a file\n");
  std::stringstream err;
  err << std::ifstream(root + "/err.txt").rdbuf();
  EXPECT_EQ(err.str(), "to-err\n");
  EXPECT_EQ(std::filesystem::status(root + "/err.txt").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A failure to start comes back as an error with the text "spawn <program>: <system message>". A
// directory given as program gives Permission denied, and a missing working directory is reported
// under the program's name.
TEST(RunChild, AProgramThatCannotStartIsAnErrorAndNothingRuns) {
  const struct {
    std::string program;
    std::optional<std::string> working_directory;
    const char* message;
  } cases[] = {
      {"/nonexistent/program", std::nullopt, "spawn /nonexistent/program: No such file or directory"},
      {"/", std::nullopt, "spawn /: Permission denied"},
      {"/bin/true", "/nonexistent/dir", "spawn /bin/true: No such file or directory"},
  };
  for (const auto& c : cases) {
    platform::ChildSpec spec;
    spec.program = c.program;
    spec.working_directory = c.working_directory;
    auto run = platform::run_child(spec);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.message);
  }
}

// take_stdout hands the pipe over once, a second call gives null. read_some reports data,
// timed_out or end. wait_exit yields an empty inner value while the child runs and the exit once
// it ends; nullopt waits without a bound.
TEST(Child, WaitsSignalsAndReapsAsItsOwnerSays) {
  auto child = platform::Child::spawn(shell("echo ready; exec sleep 100"));
  ASSERT_TRUE(child) << child.error().message();
  auto out = child->take_stdout();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(child->take_stdout(), nullptr);
  char buffer[16];
  auto read = out->read_some(buffer, 10s);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->status, platform::ChildPipe::Status::data);
  EXPECT_EQ(std::string(buffer, read->bytes), "ready\n");
  auto idle = out->read_some(buffer, 20ms);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->status, platform::ChildPipe::Status::timed_out);

  auto running = child->wait_exit(20ms);
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  ASSERT_TRUE(child->signal_group(platform::ChildSignal::terminate));
  auto ended = child->wait_exit(std::nullopt);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(**ended, (ChildExit{ChildExit::Kind::signalled, SIGTERM}));
  // Ended but not reaped: the zombie still holds the pid.
  EXPECT_EQ(::kill(static_cast<pid_t>(child->pid()), 0), 0);
  // reap returns the same exit and frees the pid, after which kill with signal 0 fails; a later
  // group signal still succeeds without reaching anything.
  auto reaped = child->reap();
  ASSERT_TRUE(reaped);
  EXPECT_EQ(*reaped, (ChildExit{ChildExit::Kind::signalled, SIGTERM}));
  EXPECT_NE(::kill(static_cast<pid_t>(child->pid()), 0), 0);
  EXPECT_TRUE(child->signal_group(platform::ChildSignal::kill));  // nothing is signalled any more
  auto end = out->read_some(buffer, 10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, platform::ChildPipe::Status::end);
}

// The stdin pipe is taken inside a block so that it is destroyed at the block's end; that closes
// the write side and lets cat see end of file and exit, which ends the read loop below.
TEST(Child, AnInputPipeReachesTheChild) {
  platform::ChildSpec spec = shell("cat");
  spec.stdin_stream = ChildStream::pipe();
  auto child = platform::Child::spawn(spec);
  ASSERT_TRUE(child) << child.error().message();
  {
    auto in = child->take_stdin();
    ASSERT_TRUE(in->write_all("echoed back"));
  }
  auto out = child->take_stdout();
  std::string seen;
  char buffer[64];
  for (;;) {
    auto read = out->read_some(buffer, 10s);
    ASSERT_TRUE(read);
    if (read->status != platform::ChildPipe::Status::data) break;
    seen.append(buffer, read->bytes);
  }
  EXPECT_EQ(seen, "echoed back");
  auto reaped = child->reap();
  ASSERT_TRUE(reaped);
  EXPECT_EQ(*reaped, exited0);
}

// A daemon's start: a session of its own (it leads it, and its group),
// standard error on a pipe, nothing else of this process; left running, it
// is reaped whenever it ends, so no zombie stays behind.
TEST(Child, ASessionOfItsOwnAndLeftToEndWithoutAZombie) {
  platform::ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"100"};
  spec.stderr_stream = ChildStream::pipe();
  // stdin and stdout are left unset, and the checks below find them on /dev/null.
  spec.new_session = true;
  auto child = platform::Child::spawn(spec);
  ASSERT_TRUE(child) << child.error().message();
  const auto pid = static_cast<pid_t>(child->pid());
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  // Once it sleeps the loader holds nothing open any more.
  ASSERT_TRUE(tamctl_test::eventually([&] {
    // The first field of /proc/<pid>/syscall is the number of the call the process is in; number
    // stays −1 when it cannot be read.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
  }));
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds.push_back(entry.path().filename().string() + " -> " + std::filesystem::read_symlink(entry.path()).string());
  }
  std::sort(fds.begin(), fds.end());
  ASSERT_EQ(fds.size(), 3u);
  EXPECT_EQ(fds[0], "0 -> /dev/null");
  EXPECT_EQ(fds[1], "1 -> /dev/null");
  EXPECT_TRUE(fds[2].starts_with("2 -> pipe:[")) << fds[2];

  // reap_when_ended takes ownership of the child; after the kill the /proc entry disappears only
  // once the process has been reaped.
  platform::reap_when_ended(std::move(*child));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Reaped, not a zombie: the pid is gone from /proc altogether.
  EXPECT_TRUE(tamctl_test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

}  // namespace

namespace {

// The command name sits in parentheses and may itself hold ") (" as in the second case, where the
// state is read after "(a) b) (c)". The fields read are state, parent, group and start ticks, the
// 22nd field: 12345 in the first line. A non-numeric parent, a group of 4294967296 (2^32, past 32
// bits) or missing parentheses each give nullopt.
TEST(ProcStat, ReadsStateParentGroupAndStartTicks) {
  const struct {
    const char* text;
    std::optional<platform::ProcStat> stat;
  } cases[] = {
      {"42 (sh) S 7 42 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12345 0 0\n", platform::ProcStat{'S', 7, 42, 12345}},
      {"42 (a) b) (c) Z 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0\n", platform::ProcStat{'Z', 1, 9, 99}},
      {"42 (sh) S x 42 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12345 0 0\n", std::nullopt},
      {"42 (sh) S 7 4294967296 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12345\n", std::nullopt},
      {"42 sh S 7", std::nullopt},
  };
  for (const auto& c : cases) {
    auto stat = platform::parse_proc_stat(c.text);
    ASSERT_EQ(stat.has_value(), c.stat.has_value()) << c.text;
    if (!stat) continue;
    EXPECT_EQ(stat->state, c.stat->state);
    EXPECT_EQ(stat->parent_pid, c.stat->parent_pid);
    EXPECT_EQ(stat->group, c.stat->group);
    EXPECT_EQ(stat->start_ticks, c.stat->start_ticks);
  }
}

TEST(ProcessHandle, SignalsOnlyTheProcessItWasOpenedOn) {
  // The shell starts sleep in the background, prints its pid and waits, so the child stays alive
  // with exactly one child of its own.
  auto child = platform::Child::spawn(shell("sleep 100 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error().message();
  auto out = child->take_stdout();
  char buffer[32];
  auto read = out->read_some(buffer, 10s);
  ASSERT_TRUE(read && read->status == platform::ChildPipe::Status::data);
  const auto grandchild = static_cast<std::uint32_t>(std::stoul(std::string(buffer, read->bytes)));
  EXPECT_EQ(platform::child_process_ids(child->pid()), std::vector<std::uint32_t>{grandchild});

  // open returns a result holding an optional handle; both levels must hold a value here.
  auto handle = platform::ProcessHandle::open(child->pid());
  ASSERT_TRUE(handle && *handle);
  EXPECT_FALSE((*handle)->ended());
  // The kill goes to the group the child leads, so it reaches the shell and its background sleep
  // alike.
  ASSERT_TRUE((*handle)->signal_led_group(platform::ChildSignal::kill));
  auto reaped = child->reap();
  ASSERT_TRUE(reaped);
  EXPECT_EQ(*reaped, (ChildExit{ChildExit::Kind::signalled, SIGKILL}));
  EXPECT_TRUE(gone_soon(static_cast<pid_t>(grandchild)));
  // The reaped child: the handle sees it ended and signals nothing.
  EXPECT_TRUE((*handle)->ended());
  EXPECT_TRUE((*handle)->signal(platform::ChildSignal::kill));
  EXPECT_TRUE((*handle)->signal_led_group(platform::ChildSignal::kill));

  // Opening pid 0 or 1 succeeds but yields an empty handle.
  const struct { std::uint32_t pid; } nothing[] = {{0}, {1}};
  for (const auto& c : nothing) {
    auto none = platform::ProcessHandle::open(c.pid);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
}

}  // namespace
