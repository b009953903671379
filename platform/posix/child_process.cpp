#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix/child_pipes.hpp"
#include "platform/posix/child_state.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/posix/unique_fd.hpp"

namespace platform {

using posix::UniqueFd;

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct ChildSpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ready = false;
  bool actions_ready = false;
  ~ChildSpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// A descriptor of ours at 3 or above: a dup2 onto 0-2 then always moves it,
// and the original (close-on-exec) is closed by the exec.
IoResult<UniqueFd> above_stdio(UniqueFd fd, std::string_view what) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(io_error(errno, "fcntl", what));
  return UniqueFd(moved);
}

// The parent's end (if a pipe) and the end or file handed to the child.
struct StreamEnds {
  UniqueFd parent;
  UniqueFd child;  // invalid for the null device
};

IoResult<StreamEnds> open_stream(const ChildStream& stream, int target) {
  const bool input = target == STDIN_FILENO;
  StreamEnds ends;
  switch (stream.kind) {
    case ChildStream::Kind::null_device:
      return ends;
    case ChildStream::Kind::pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io_error(errno, "pipe", "child stream"));
      UniqueFd read_end(fds[0]);
      UniqueFd write_end(fds[1]);
      ends.parent = input ? std::move(write_end) : std::move(read_end);
      auto child = above_stdio(input ? std::move(read_end) : std::move(write_end), "child stream");
      if (!child) return std::unexpected(child.error());
      ends.child = std::move(*child);
      return ends;
    }
    case ChildStream::Kind::file: {
      const int flags = input ? O_RDONLY : (O_WRONLY | O_CREAT | O_APPEND);
      int fd = ::open(stream.path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
      if (fd < 0) return std::unexpected(posix::open_error(errno, "open", stream.path));
      auto child = above_stdio(UniqueFd(fd), stream.path);
      if (!child) return std::unexpected(child.error());
      ends.child = std::move(*child);
      return ends;
    }
  }
  return ends;
}

int wire_stream(ChildSpawnSetup& setup, const StreamEnds& ends, int target) {
  if (!ends.child.valid()) {
    const int mode = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", mode, 0);
  }
  return posix_spawn_file_actions_adddup2(&setup.actions, ends.child.get(), target);
}

int prepare_child(ChildSpawnSetup& setup, const ChildSpec& spec, const StreamEnds (&ends)[3]) {
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return rc;
  setup.attr_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
  setup.actions_ready = true;

  // Whatever this process ignores or blocks (it ignores SIGPIPE so a failed
  // write is an error value) is its own business: the child starts from the
  // defaults.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attr, &all); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(&setup.attr, &none); rc != 0) return rc;
  // A group of its own, led by the child (group id = its pid), so that the
  // child and what it starts are killed together; a session's leader leads
  // its group as well.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    if (int rc = posix_spawnattr_setpgroup(&setup.attr, 0); rc != 0) return rc;
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (int rc = posix_spawnattr_setflags(&setup.attr, flags); rc != 0) return rc;

  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (int rc = wire_stream(setup, ends[fd], fd); rc != 0) return rc;
  }
  // Every descriptor we open is close-on-exec already; this also closes any
  // that a library opened without it.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); rc != 0) return rc;
  if (spec.working_directory) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_directory->c_str()); rc != 0) {
      return rc;
    }
  }
  return 0;
}

ChildExit exit_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {ChildExit::Kind::exited, info.si_status};
  return {ChildExit::Kind::signalled, info.si_status};
}

}  // namespace

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
// Dropping a handle signals nothing and reaps nothing (see the header): the
// pidfd and the pipe ends close with it.
Child::~Child() = default;

IoResult<Child> Child::spawn(const ChildSpec& spec) {
  StreamEnds ends[3];
  const ChildStream* streams[3] = {&spec.stdin_stream, &spec.stdout_stream, &spec.stderr_stream};
  for (int fd = 0; fd < 3; ++fd) {
    auto opened = open_stream(*streams[fd], fd);
    if (!opened) return std::unexpected(opened.error());
    ends[fd] = std::move(*opened);
  }
  ChildSpawnSetup setup;
  if (int rc = prepare_child(setup, spec, ends); rc != 0) return std::unexpected(io_error(rc, "spawn", spec.program));

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  env.reserve(spec.environment.size());
  for (const auto& variable : spec.environment) env.push_back(variable.name + "=" + variable.value);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn (not posix_spawnp): the program is a path, never looked up.
  // glibc reports a failed exec (or chdir) here, so nothing runs then.
  if (int rc = ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
      rc != 0) {
    return std::unexpected(io_error(rc, "spawn", spec.program));
  }
  auto state = std::make_unique<State>();
  state->pid = static_cast<std::uint32_t>(pid);
  // The child is ours and not reaped, so its pid cannot name anyone else
  // yet: this pidfd is certainly the child's.
  int pidfd = posix::pidfd_open(pid);
  if (pidfd < 0) {
    const int code = errno;
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    return std::unexpected(io_error(code, "pidfd_open", spec.program));
  }
  state->pidfd = UniqueFd(pidfd);
  state->stdin_end = std::move(ends[0].parent);
  state->stdout_end = std::move(ends[1].parent);
  state->stderr_end = std::move(ends[2].parent);
  return Child(std::move(state));
}

std::uint32_t Child::pid() const { return state_->pid; }

std::unique_ptr<ChildPipe> Child::take_stdout() {
  if (!state_->stdout_end.valid()) return nullptr;
  return posix::make_child_pipe(std::move(state_->stdout_end));
}

std::unique_ptr<ChildPipe> Child::take_stderr() {
  if (!state_->stderr_end.valid()) return nullptr;
  return posix::make_child_pipe(std::move(state_->stderr_end));
}

std::unique_ptr<ChildInput> Child::take_stdin() {
  if (!state_->stdin_end.valid()) return nullptr;
  return posix::make_child_input(std::move(state_->stdin_end));
}

IoResult<std::optional<ChildExit>> Child::wait_exit(std::optional<std::chrono::milliseconds> wait) {
  if (state_->exit) return state_->exit;
  const auto until = wait ? std::optional(std::chrono::steady_clock::now() + *wait) : std::nullopt;
  for (;;) {
    int timeout = -1;
    if (until) timeout = posix::poll_timeout(*until);
    pollfd fd{state_->pidfd.get(), POLLIN, 0};
    int ready = ::poll(&fd, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno, "poll", "child process"));
    }
    if (ready == 0) {
      if (until && std::chrono::steady_clock::now() >= *until) return std::nullopt;
      continue;
    }
    // WNOWAIT: the ended child stays a zombie, holding its pid and so its
    // group id, until the owner reaps it.
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state_->pidfd.get()), &info,
                 WEXITED | WNOWAIT | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno, "waitid", "child process"));
    }
    if (info.si_pid == 0) continue;  // readable before the state was ready
    state_->exit = exit_from(info);
    return state_->exit;
  }
}

IoResult<void> Child::signal_group(ChildSignal signal) {
  if (state_->reaped) return {};
  const int number = signal == ChildSignal::kill ? SIGKILL : SIGTERM;
  // The group id is the child's pid, held by the unreaped child: no other
  // group can carry it. An empty group (everyone gone) is not a failure.
  if (::kill(-static_cast<pid_t>(state_->pid), number) != 0 && errno != ESRCH) {
    return std::unexpected(io_error(errno, "kill", "child process group"));
  }
  // The child may have left its group; the pidfd still reaches it.
  if (!state_->exit && posix::pidfd_send_signal(state_->pidfd.get(), number) != 0 && errno != ESRCH) {
    return std::unexpected(io_error(errno, "pidfd_send_signal", "child process"));
  }
  return {};
}

bool ended_by_termination_request(const ChildExit& exit) {
  if (exit.kind == ChildExit::Kind::signalled) return exit.code == SIGTERM;
  return exit.code == 128 + SIGTERM;
}

IoResult<ChildExit> Child::reap() {
  if (state_->reaped) return *state_->exit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state_->pidfd.get()), &info, WEXITED) == 0) {
      if (!state_->exit) state_->exit = exit_from(info);
      state_->reaped = true;
      return *state_->exit;
    }
    if (errno != EINTR) return std::unexpected(io_error(errno, "waitid", "child process"));
  }
}

void reap_when_ended(Child child) {
  // Detached: a thread blocked in waitid holds nothing this process needs,
  // and its end needs no join. Should no thread start, the child is left as
  // it is: it ends as this process's zombie, collected when this process
  // ends.
  try {
    std::thread([child = std::move(child)]() mutable { (void)child.reap(); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace platform
