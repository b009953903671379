/*
 * Spawns the binary under test with posix_spawn. Each run gets its own fresh temporary HOME, an
 * environment built from scratch, and stdin on /dev/null, with stdout and stderr wired to a file,
 * a given descriptor or /dev/null. run_tamctl drains both pipes with poll until each closes, reaps
 * the child, removes HOME, and records the run with a gtest listener that prints the stderr of
 * recent runs when an assertion fails. TamctlProcess leaves the descriptors and the wait to the
 * caller, and kills and reaps in its destructor if wait was never called. The remaining helpers
 * mask times and pids, build an expected start-failure message, and read lines with a deadline.
 */
#include "integration/run_binary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace tamctl_test {

namespace {

std::string make_home() {
  // mkdtemp replaces the trailing X's in place, which works because data() gives a writable
  // buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "tamctl-home-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

std::vector<std::string> child_environment(const RunOptions& options, const std::string& home) {
  // The environment starts empty, so only PATH, HOME, the proxy settings and the test's own
  // overrides reach the child.
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  env["HOME"] = home;
  // Owners started here poll for updates at start-up: everything not on
  // the loopback goes to a proxy on the discard port, which refuses it, so
  // no test ever reaches the public release origin.
  env["http_proxy"] = env["https_proxy"] = "http://127.0.0.1:9";
  env["no_proxy"] = "127.0.0.1,localhost";
  // Overrides are applied last: a value replaces an entry and nullopt removes it, even PATH or
  // HOME.
  for (const auto& [k, v] : options.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Starts tamctl with fds 0-2 wired as given (-1: /dev/null; stdin is always
// /dev/null) and returns its pid.
pid_t spawn_tamctl(const std::vector<std::string>& args, const RunOptions& options, const std::string& home, int out_fd,
                   int err_fd) {
  // envp and argv point into env_strings and argv_strings, which must stay alive until posix_spawn
  // returns.
  auto env_strings = child_environment(options, home);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // posix_spawn does not search PATH, so this first argument must be a usable path.
  std::vector<std::string> argv_strings{options.program.value_or(TAMCTL_BINARY)};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A path takes precedence over a descriptor. It is opened O_WRONLY without O_CREAT, so the file
  // must already exist, as /dev/full does.
  auto wire = [&](int target, int fd, const std::optional<std::string>& path) {
    if (path) {
      posix_spawn_file_actions_addopen(&actions, target, path->c_str(), O_WRONLY, 0);
    } else if (fd >= 0) {
      // dup2 leaves the target without close-on-exec, while the O_CLOEXEC pipe ends themselves
      // close in the child.
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    }
  };
  wire(1, out_fd, options.stdout_path);
  wire(2, err_fd, options.stderr_path);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  return pid;
}

// A test that fails shows what the runs it made since its start (or since
// its last failure) wrote on standard error, with how each ended: why a
// client failed is there, and most assertions look at its output or its
// exit code alone. Runs that ended with 0 and wrote nothing there are left
// out.
class RunsShownOnFailure final : public testing::EmptyTestEventListener {
 public:
  // The one listener, appended to the test program's listeners at the first
  // run.
  static RunsShownOnFailure& installed() {
    // A function-local static is initialised once, even with concurrent callers; gtest then owns
    // the listener, so it is never deleted here.
    static RunsShownOnFailure* const listener = [] {
      auto* made = new RunsShownOnFailure;
      testing::UnitTest::GetInstance()->listeners().Append(made);  // owns it
      return made;
    }();
    return *listener;
  }

  void ran(const std::string& program, const std::vector<std::string>& args, const RunResult& result) {
    // Runs that exited 0 and wrote nothing to stderr are not recorded.
    if (result.exit_code == 0 && result.err.empty()) return;
    std::string line = program;
    for (const auto& arg : args) line += " " + arg;
    // reap reports -1 for any run that did not exit normally, so for example a SIGKILL reads "was
    // killed by signal 9".
    line += result.exit_code >= 0 ? " exited with " + std::to_string(result.exit_code)
                                  : " was killed by signal " + std::to_string(result.signal);
    line += result.err.empty()
                ? " and wrote nothing on standard error\n"
                : "; on standard error it wrote:\n" + result.err + (result.err.ends_with('\n') ? "" : "\n");
    const std::lock_guard hold(mutex_);
    unshown_.push_back(std::move(line));
  }

  void OnTestStart(const testing::TestInfo&) override {
    const std::lock_guard hold(mutex_);
    unshown_.clear();
  }
  // Clearing after printing means a second failure in the same test shows only the runs made since
  // the first.
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    const std::lock_guard hold(mutex_);
    for (const auto& run : unshown_) std::cout << run;
    std::cout.flush();
    unshown_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> unshown_;
};

void reap(pid_t pid, int& exit_code, int& signal) {
  int status = 0;
  // The wait is retried on EINTR; any other error reports exit -1 and signal 0, which is also what
  // a second wait on the same pid yields.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      exit_code = -1;
      signal = 0;
      return;
    }
  }
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

// Takes ownership of both descriptors and closes each at EOF or on a read error. poll skips a
// negative descriptor, so with stdout_path set only stderr is read, and two -1 descriptors return
// an empty result at once.
RunResult read_streams(int out_fd, int err_fd) {
  RunResult result;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buf[4096];
  while (open_count > 0) {
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  return result;
}

RunResult run_tamctl(const std::vector<std::string>& args, const RunOptions& options) {
  std::string home = make_home();
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Pipes are made only for streams with no path; the other ends stay at -1.
  if (!options.stdout_path && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (!options.stderr_path && ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  pid_t pid = spawn_tamctl(args, options, home, out_pipe[1], err_pipe[1]);
  // The parent's copies of the write ends must be closed, or read_streams would never see EOF.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);

  RunResult result = read_streams(out_pipe[0], err_pipe[0]);
  reap(pid, result.exit_code, result.signal);
  std::filesystem::remove_all(home);
  RunsShownOnFailure::installed().ran(options.program.value_or(TAMCTL_BINARY), args, result);
  return result;
}

TamctlProcess::TamctlProcess(const std::vector<std::string>& args, Streams streams, const RunOptions& options)
    : home_(make_home()) {
  // The caller's descriptors are duplicated onto 1 and 2 in the child; the caller still owns its
  // own copies and must close them.
  pid_ = spawn_tamctl(args, options, home_, streams.stdout_fd, streams.stderr_fd);
}

TamctlProcess::~TamctlProcess() {
  // Without a prior wait the child is killed and reaped here, so no process outlives the object.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  std::filesystem::remove_all(home_);
}

std::vector<std::string> TamctlProcess::thread_names() const {
  std::vector<std::string> names;
  std::string dir = "/proc/" + std::to_string(pid_) + "/task";
  // Each task entry is one thread, and its comm file holds that thread's name.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

int TamctlProcess::wait() {
  int exit_code = -1;
  reap(pid_, exit_code, signal_);
  // Marking the process as reaped stops the destructor from signalling a pid that may since have
  // been reused.
  reaped_ = true;
  return exit_code;
}

std::string without_times_and_pids(const std::string& text) {
  // However long it was: "51ms", or "1.023s" on a busy machine.
  static const std::regex waited("timed out after [0-9]+(\\.[0-9]+)?m?s");
  static const std::regex pid("\\(pid [0-9]+\\)");
  return std::regex_replace(std::regex_replace(text, waited, "timed out after <ms>"), pid, "(pid <pid>)");
}

std::string failed_start(const std::string& root, const std::string& lock_file, const std::string& owner_wrote) {
  // The pid appears as the placeholder "<pid>", so the expected text compares against output
  // passed through without_times_and_pids.
  return R"({"error":"IpcError","details":{"message":"the owner started for this command (pid <pid>) exited with )"
         "status 1 before it was ready at " +
         root + "; no daemon ever published discovery; owner-ipc.json missing; owner.lock " + lock_file +
         " (ipc error: No active core owner found (missing " + root + "/owner-ipc.json))\"}}\nit wrote:\n" +
         owner_wrote;
}

// Returns one line without its newline and keeps any extra bytes in `pending` for the next call.
// For example, pending "a\nb" gives "a" and leaves "b". A timeout, EOF or poll failure returns "",
// which a caller cannot tell apart from an empty line.
std::string read_line(int fd, std::string& pending, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so the whole call, across several reads, waits at most `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return "";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return "";
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tamctl_test
