/*
 * Starts programs for tests and manages their lifetime with POSIX process calls. `spawn` puts each
 * child in a process group of its own with standard input and error on /dev/null; `run_for_output`
 * captures its standard output through a pipe, while `SpawnedChild` owns a running child and kills
 * and reaps it if the test has not. `eventually` polls a condition until a time limit.
 */
#include "support/spawned_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tamctl_test {

namespace {

int spawn(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  // `posix_spawnp` takes mutable pointers, so they come from a local copy that outlives the call.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child lead a group whose id is its own pid, which lets `kill` reach
  // every process it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // `posix_spawnp` returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("posix_spawnp " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

std::string run_for_output(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Close-on-exec keeps the read end out of the child; the dup2 onto fd 1 clears the flag for the
  // copy the child needs.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  int pid = -1;
  try {
    pid = spawn(argv, pipe_fds[1]);
  } catch (...) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw;
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Reaping only after reading to the end keeps a child from blocking on a full pipe.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return out;
}

SpawnedChild SpawnedChild::start(const std::vector<std::string>& argv) { return SpawnedChild(spawn(argv, -1)); }

SpawnedChild::SpawnedChild(SpawnedChild&& other) noexcept : pid_(other.pid_), reaped_(other.reaped_) {
  // The moved-from object gets pid -1, so its destructor neither kills nor waits.
  other.pid_ = -1;
}

SpawnedChild::~SpawnedChild() {
  if (pid_ > 0 && !reaped_) kill();
}

int SpawnedChild::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal is reported shell-style: SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

void SpawnedChild::wait_exited_unreaped() {
  siginfo_t info;
  // WNOWAIT leaves the exited child unreaped, so its pid stays taken until `wait` or `kill`.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

void SpawnedChild::kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // Reaps the child so the destructor does not signal it again.
  wait();
}

int run_to_exit(const std::vector<std::string>& argv) { return SpawnedChild::start(argv).wait(); }

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so a zero limit still gives one try; after that
  // it polls every millisecond.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return true;
}

}  // namespace tamctl_test
